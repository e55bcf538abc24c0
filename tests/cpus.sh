#!/usr/bin/env bash
# Fails where a list of the Linux CPUs is not src/linux/cpus.txt's, the
# one table of them, and names the file and the line to change: each CPU
# has its header in src/linux/ and its line in arch.h, and its flags file;
# every one but x86_64, the presets' own machine, is a machine of the
# default preset with a build preset, and a folder of docs/USING.md's
# table; each one's package, its Debian architecture, is in README.md and
# docs/USING.md; and every paragraph of the documents that names two or
# more CPUs, by any of the table's names of them (its cpu, deb, oci and
# words columns), names them all, or all but x86_64 (the others, which
# this machine builds for). "64-bit ARM" names aarch64; "ARM" alone names
# both ARMs, but is no list by itself.
#
#   cpus.sh SOURCE-DIR
set -euo pipefail
source "$(dirname "$0")/checks.sh"
cd "$1"
table=src/linux/cpus.txt
documents=(README.md docs/USING.md docs/DEVELOPING.md docs/bbsad.1)
# The paragraphs that are about some of the CPUs alone, by how they begin.
some=("docs/USING.md:On a Raspberry Pi, ")

machines=$(sed -n 's/^ *"BBSAD_MACHINES": "\(..*\)",*$/\1/p' CMakePresets.json)
[ -n "$machines" ] || failed "CMakePresets.json: the default preset has no BBSAD_MACHINES"
cpus=() names=$work/names
host=x86_64
: >"$names"
while read -r cpu _ deb _ _ words _ _ oci _; do
  cpus+=("$cpu")
  printf '%s\t%s\n' "$cpu" "$cpu" "$cpu" "$deb" "$cpu" "$oci" >>"$names"
  tr '|_' '\n ' <<<"$words" | sed "s/^/$cpu\t/" >>"$names"
  [ -f "src/linux/$cpu.h" ] || failed "src/linux/$cpu.h: no system-call header for $cpu of $table"
  grep -q "^#include \"linux/$cpu.h\"$" src/linux/arch.h || failed "src/linux/arch.h does not include $cpu's header, linux/$cpu.h"
  [ -f "src/linux/$cpu.cmake" ] || failed "src/linux/$cpu.cmake: no flags file for $cpu of $table"
  for doc in README.md docs/USING.md; do
    grep -q "\`$deb\`" "$doc" || failed "$doc does not name the package of $cpu, \`$deb\`"
  done
  [ "$cpu" != "$host" ] || continue
  [[ ";$machines;" == *";linux-$cpu;"* ]] ||
    failed "CMakePresets.json: the default preset's BBSAD_MACHINES has no linux-$cpu"
  grep -q "\"name\": \"linux-$cpu\"" CMakePresets.json || failed "CMakePresets.json has no build preset linux-$cpu"
  grep -q "^| \`linux-$cpu/bbsad\` |" docs/USING.md || failed "docs/USING.md's table of programs has no linux-$cpu/bbsad"
done < <(grep -E '^[^# ]' "$table")
[ ${#cpus[@]} -gt 1 ] || failed "$table has ${#cpus[@]} CPUs"
[[ " ${cpus[*]} " == *" $host "* ]] || failed "$table has no $host, the presets' own machine"
for machine in ${machines//;/ }; do
  [[ $machine != linux-* ]] || [[ " ${cpus[*]} " == *" ${machine#linux-} "* ]] ||
    failed "CMakePresets.json: the default preset's BBSAD_MACHINES has $machine, which is not in $table"
done

# Each paragraph: a Markdown block between blank lines, headings and list
# items, whose table is one block; the manual's, between its paragraph,
# section and item macros. A name is taken longest first and not again in
# part ("ARM" of "64-bit ARM").
some_lines=$(printf '%s\n' "${some[@]}")
lists=$(perl -CS -e '
  my ($names, $host, $some, @files) = @ARGV;
  my (%cpus_of, @order, %seen);
  open(my $n, "<", $names) or die "$names: $!";
  while (<$n>) {
    chomp;
    my ($cpu, $name) = split /\t/;
    next if $name eq "" || $name eq "-";
    push @order, $cpu unless $seen{$cpu}++;
    $cpus_of{$name}{$cpu} = 1;
  }
  my @names = sort { length($b) <=> length($a) || $a cmp $b } keys %cpus_of;
  my %some = map { $_ => 1 } split /\n/, $some;
  for my $file (@files) {
    open(my $f, "<", $file) or die "$file: $!";
    my $roff = $file =~ /\.\d$/;
    my @paragraphs;
    my $start = sub { push @paragraphs, [$_[0], ""] };
    $start->(1);
    while (my $line = <$f>) {
      my $new = $line =~ /^\s*$/
        || ($roff ? $line =~ /^\.(Pp|PP|LP|P|Sh|SH|Ss|SS|It|TP|IP|HP|Bl|El|Bd|Ed|Dl)\b/
                  : $line =~ /^(#|\s*([-*+]|\d+\.)\s|\s*```)/);
      $start->($.) if $new;
      $paragraphs[-1][1] .= $line;
    }
    for my $p (@paragraphs) {
      my ($first, $text) = @$p;
      my ($begin) = $text =~ /^\s*(.{0,40})/;
      next if grep { $begin =~ /^\Q$_\E/ } map { /^\Q$file\E:(.*)/ ? $1 : () } keys %some;
      my (%named, %sets, $at);
      for my $name (@names) {
        while ($text =~ /(?<![A-Za-z0-9_])\Q$name\E(?![A-Za-z0-9_])/) {
          my ($from, $length) = ($-[0], $+[0] - $-[0]);
          my $line = $first + (() = substr($text, 0, $from) =~ /\n/g);
          $at = $line if !defined $at || $line < $at;
          $named{$_} = 1 for keys %{$cpus_of{$name}};
          $sets{join " ", sort keys %{$cpus_of{$name}}} = 1;
          substr($text, $from, $length) = " " x $length;
        }
      }
      # A list: two names or more, of different CPUs ("Windows on ARM" is
      # none).
      next if keys %named < 2 || keys %sets < 2;
      my @missing = grep { !$named{$_} } @order;
      next if !@missing || (@missing == 1 && $missing[0] eq $host);
      my @have = grep { $named{$_} } @order;
      print "$file:$at: names ", join(", ", @have), " but not ", join(", ", @missing),
        ": a list of the CPUs names every one of src/linux/cpus.txt (or every one but $host, where it is of the others)\n";
    }
  }' "$names" "$host" "$some_lines" "${documents[@]}")
while IFS= read -r list; do
  [ -z "$list" ] || failed "$list"
done <<<"$lists"

[ $fail -eq 0 ] && echo "the CPUs ${cpus[*]} of $table: each with its header, its flags and its presets, and every list of them in ${documents[*]} whole"
exit $fail
