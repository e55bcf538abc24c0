// node write.js FIGURES [EARLIER]: writes docs/BENCHMARK.md's page, to
// standard output, from the figures that script/bench measured, and sets
// the telnet ratios beside those of the EARLIER run's figures where given: one row a line, a
// kind and then tab-separated KEY=VALUE, times in seconds. Each sentence is
// made from the figures it speaks of. It refuses, with status 1, writing
// nothing and saying why, where a row could not be measured, a figure is
// missing, a caller was not shown the screen, the server's table was not
// all held or a row of the time to the right picture is not there.
'use strict';

const fs = require('node:fs');

const [file, earlierFile] = process.argv.slice(2);
const parse = f => fs.readFileSync(f, 'utf8').split('\n').filter(Boolean).map(line => {
  const [kind, ...fields] = line.split('\t');
  const record = { kind };
  for (const field of fields) {
    const eq = field.indexOf('=');
    if (eq > 0) record[field.slice(0, eq)] = field.slice(eq + 1);
  }
  return record;
});
const records = parse(file);
const earlier = earlierFile ? parse(earlierFile) : [];
const of = kind => records.filter(r => r.kind === kind);
const problems = of('missing').map(r => r.what);
// Whether R has each of KEYS; a problem where not.
function has(r, keys, what) {
  const lacking = keys.filter(k => r[k] === undefined || r[k] === '');
  if (lacking.length > 0) problems.push(`${what}: no figure for ${lacking.join(', ')}`);
  return lacking.length === 0;
}
const fact = Object.assign({}, ...of('fact'));

// The figures as the page shows them, and the ranges that a reader sees.
const us = s => Math.round(Number(s) * 1e6);
const ms = s => (Number(s) * 1e3).toFixed(1);
const ratio = (a, b) => (Number(a) / Number(b)).toFixed(2);
// Where the range, mean ± standard deviation, of A lies against B's, as
// shown by SHOWN (rounding): 'overlaps', 'above' or 'below'.
function against(a, b, shown) {
  const [ma, sa, mb, sb] = [a.mean, a.sd, b.mean, b.sd].map(x => Number(shown(x)));
  if (ma - sa > mb + sb) return 'above';
  if (ma + sa < mb - sb) return 'below';
  return 'overlaps';
}
function list(items) {
  return items.length <= 1 ? items.join('') :
    `${items.slice(0, -1).join(', ')} and ${items[items.length - 1]}`;
}
const out = [];
const say = (...lines) => out.push(...lines);
// A paragraph of prose, its parts joined, folded at 76 columns.
function para(...parts) {
  out.push('');
  let line = '';
  // A word, or a `code span` whole.
  for (const word of parts.join(' ').match(/(?:`[^`]*`|[^\s`])+/g)) {
    if (line !== '' && line.length + 1 + word.length > 76) {
      out.push(line);
      line = word;
    } else {
      line = line === '' ? word : `${line} ${word}`;
    }
  }
  out.push(line);
}
const table = (header, align, rows) => {
  say('', `| ${header.join(' | ')} |`, `|${align.map(a => (a === 'r' ? '--:' : '---')).join('|')}|`);
  for (const row of rows) say(`| ${row.join(' | ')} |`);
};

say('# Speed and size');
para(
  'Written by `script/bench --markdown`, which builds every machine\'s',
  'programs, measures them in one run into `build/bench/figures` and writes',
  'this page from those figures (`bench/write.js`). Each is measured beside',
  'what a user would otherwise reach for and beside the floor of its kind:',
  '`cat` of a file that holds the same bytes, and a static program that only',
  'exits; `node -e 0`, the least that any Node.js program costs, for the npm',
  'package; for the web page, the smallest static page that shows the same',
  'rows; for serving callers, nginx\'s stream module returning the same',
  'bytes, what a sysop might pick instead.');
// The build measured, as bench/build-id names it: the documents test holds
// the page's sizes to a build only where it is this one.
if (fact.build) {
  para(`Measured on the build \`${fact.build}\`, as bench/build-id names it;`,
    'the documents test holds the sizes below to a build of that name alone.');
}

// The programs, each run alone.
const programs = of('program').filter(r =>
  has(r, ['name', 'syscalls', 'instructions', 'peak_kib', 'size', 'mean', 'sd'], r.name));
if (programs.length > 0) {
  const cat = programs.find(r => r.role === 'cat');
  const floor = programs.find(r => r.role === 'floor');
  table(['program', 'system calls', 'instructions', 'peak memory', 'size on disk',
    'time per run, mean ± sd', 'vs. cat', 'vs. the floor'], ['l', 'r', 'r', 'r', 'r', 'r', 'r', 'r'],
  programs.map(r => [r.name, r.syscalls, r.instructions, `${r.peak_kib} KiB`, `${r.size} bytes`,
    `${us(r.mean)} ± ${us(r.sd)} µs`, cat ? ratio(r.mean, cat.mean) : '—',
    floor ? ratio(r.mean, floor.mean) : '—']));
  para(
    'System calls are strace\'s count, which takes in execve but not the final',
    'exit, since it never returns. Instructions are those executed in user',
    'mode, from the first of the new image to the exit, counted by',
    'build/bench/steps, which single-steps the process with ptrace; cat\'s and',
    'bbsad-posix\'s include the dynamic loader and the C library. Peak memory',
    'is the program\'s own peak resident set (VmHWM): build/bench/peak runs it',
    'under ptrace and reads it from /proc while the process is held at its',
    'exit, so none of the measuring tool\'s memory is counted. The size on',
    'disk of cat is that of cat alone, without the file or the library.',
    `Times are the mean of ${fact.runs} runs each and their standard deviation`,
    '(hyperfine, no shell, warmed up), every program with LC_ALL=C.');
  if (floor) {
    const where = { overlaps: [], above: [], below: [] };
    for (const r of programs) {
      if (r !== floor) where[against(r, floor, us)].push(r.name.replace(/ \(.*/, ''));
    }
    const parts = [];
    // The range of one, the ranges of more.
    const whose = (names, one, more) => `${names.length > 1 ? more : one} ${list(names)}`;
    if (where.overlaps.length > 0) {
      parts.push(`${whose(where.overlaps, 'the range of', 'the ranges of')} ` +
        `${where.overlaps.length > 1 ? 'overlap' : 'overlaps'} the floor's`);
    }
    for (const side of ['above', 'below']) {
      if (where[side].length > 0) {
        parts.push(`${whose(where[side], 'that of', 'those of')} ${where[side].length > 1 ? 'lie' : 'lies'} ${side} it`);
      }
    }
    para(`Of the times, mean ± standard deviation, ${list(parts)}.`);
  }
}

const sizes = of('size').filter(r => has(r, ['size'], `the size of ${r.machine} ${r.program}`));
if (sizes.length > 0) {
  table(['machine', 'program', 'size on disk'], ['l', 'l', 'r'],
    sizes.map(r => [r.machine, r.program, `${r.size} bytes`]));
  para('Sizes on disk of every build; the other machines\' have no C-library build.');
}

const dos = of('dos').filter(r => has(r, ['size', 'psp', 'image', 'stack'], r.name));
if (dos.length > 0) {
  table(['DOS program', 'size on disk', 'conventional memory while it runs on DOS'], ['l', 'r', 'r'],
    dos.map(r => [r.name, `${r.size} bytes`,
      `${Number(r.psp) + Number(r.image) + Number(r.stack)} bytes (PSP ${r.psp}, image ${r.image}, stack ${r.stack})`]));
}

// A program and its floor, timed in milliseconds: the sentence that says
// where the one's range lies against the other's.
function beside(program, floor) {
  const where = against(program, floor, ms);
  const name = program.name.replace(/,.*/, '');
  const other = floor.name.replace(/ \(.*/, '');
  if (where === 'overlaps') return `The ranges of ${name} and ${other} overlap.`;
  const d = Math.abs(Number(ms(program.mean)) - Number(ms(floor.mean))).toFixed(1);
  return `The range of ${name} lies ${where} that of ${other}: ${d} ms ${where === 'above' ? 'more' : 'less'}, on average.`;
}

const wasm = of('wasm').filter(r => has(r, ['name', 'runs', 'mean', 'sd'], r.name));
const wasmProgram = wasm.find(r => r.role === 'program');
const node = wasm.find(r => r.role === 'floor');
if (wasmProgram && node) {
  table(['WebAssembly', 'size on disk', 'time per run, mean ± sd', 'vs. node -e 0'], ['l', 'r', 'r', 'r'],
    [wasmProgram, node].map(r => [r.name, r.size ? `${r.size} bytes` : '',
      `${ms(r.mean)} ± ${ms(r.sd)} ms`, ratio(r.mean, node.mean)]));
  para(`Times are the mean of ${wasmProgram.runs} runs each and their standard deviation`,
    '(hyperfine, no shell, warmed up). ' + beside(wasmProgram, node));
}

const web = of('web').filter(r => has(r, ['name', 'size', 'runs', 'mean', 'sd', 'browser'], r.name));
const page = web.find(r => r.role === 'program');
const staticPage = web.find(r => r.role === 'floor');
if (page && staticPage) {
  table(['web page', 'size', 'vs. the floor', 'from navigation to the screen on the page, mean ± sd',
    'vs. the floor'], ['l', 'r', 'r', 'r', 'r'],
  [page, staticPage].map(r => [r.name, `${r.size} bytes`, ratio(r.size, staticPage.size),
    `${ms(r.mean)} ± ${ms(r.sd)} ms`, ratio(r.mean, staticPage.mean)]));
  para(`Times are the mean of ${page.runs} loads each from the disk and their standard`,
    `deviation, in headless ${page.browser}, after five to warm up. The`,
    'floor is the page\'s own head and the screen\'s bytes in a `<pre>`, read as',
    `IBM866. ${beside({ ...page, name: 'the page' }, { ...staticPage, name: 'the floor' })}`);
}

// Serving callers: each row's rounds, each figure a list by commas.
const numbers = v => v.split(',').map(Number);
const sum = v => numbers(v).reduce((a, b) => a + b, 0);
const middle = v => {
  const sorted = numbers(v).sort((a, b) => a - b);
  const m = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[m] : (sorted[m - 1] + sorted[m]) / 2;
};
function spread(v) {
  const all = numbers(v);
  const mean = all.reduce((a, b) => a + b, 0) / all.length;
  const sd = all.length < 2 ? 0 :
    Math.sqrt(all.reduce((a, b) => a + (b - mean) ** 2, 0) / (all.length - 1));
  return { mean, sd };
}
const all = of('serving').filter(r => {
  const what = `serving: ${r.name}`;
  if (r.problem) {
    problems.push(`${what}: ${r.problem}`);
    return false;
  }
  if (!has(r, ['rounds', 'callers', 'parallel', 'sources', 'connections', 'wrong', 'per_second',
    'median_ms', 'p99_ms', 'ns', 'load_ns', 'plink'], what)) return false;
  if (numbers(r.connections).length !== Number(r.rounds)) {
    problems.push(`${what}: ${numbers(r.connections).length} of its ${r.rounds} rounds were measured`);
  }
  if (sum(r.wrong) !== 0) problems.push(`${what}: ${sum(r.wrong)} callers were not shown the screen`);
  return true;
});
// The rows of the time to the right picture: the server that asks, each
// answered as its answer says, and the unasked one, told the charset,
// which asks nothing.
const isPicture = r => r.role === 'picture' || r.role === 'unasked';
const serving = all.filter(r => !isPicture(r));
const pictures = all.filter(r => isPicture(r) &&
  has(r, ['answer', 'mean_ms', 'sd_ms'], `the time to the right picture: ${r.name}, answered ${r.answer}`));
const held = of('held').filter(r => has(r, ['callers', 'table', 'addresses', 'per_address', 'peak_kib'],
  'serving: the held callers'));
for (const r of held) {
  if (r.callers !== r.table) {
    problems.push(`serving: ${r.callers} callers were held, not the table's ${r.table}`);
  }
}
for (const r of serving.filter(r => 'to_hold' in r)) {
  for (const h of (r.held ?? '').split(',').filter(h => h !== r.to_hold)) {
    problems.push(`serving: ${r.name}: ${h || 'no'} callers were held through the load, not ${r.to_hold}`);
  }
}
const role = name => serving.find(r => r.role === name);
// The rows that took their rounds in turn, by name.
const inTurn = (of('turns')[0]?.roles ?? '').split(',').filter(Boolean).map(role).filter(Boolean);
const inTurnNames = [...new Set(inTurn.map(r => r.name.split(/[:,]/)[0].replace(/ --(quiet|hold).*/, '')))];
// Each round's CPU per caller of R, in nanoseconds: the server's (ns),
// the load's (load_ns), or both ends' together; one figure of them all
// where the rounds were measured as one (the booted unit's).
const perRound = (r, key) => {
  const n = numbers(r.connections);
  if (key === 'both') return perRound(r, 'ns').map((v, i) => v + perRound(r, 'load_ns')[i]);
  const t = numbers(r[key]);
  if (t.length !== n.length) return [sum(r[key]) / sum(r.connections)];
  return t.map((v, i) => v / n[i]);
};
// The median and the range of a list.
const median = v => middle(v.join(','));
const spanOf = v => ({ median: median(v), low: Math.min(...v), high: Math.max(...v) });
const µs = ns => (ns / 1000).toFixed(1);
const shownSpan = (s, f) => `${f(s.median)} (${f(s.low)}–${f(s.high)})`;
// A's figure over B's, round by round: the rows that took their rounds in
// turn, round i of each beside round i of the other.
function ratios(a, b, key) {
  const x = perRound(a, key), y = perRound(b, key);
  if (x.length !== y.length) return null;
  return spanOf(x.map((v, i) => v / y[i]));
}
const two = x => x.toFixed(2);
// What the rounds' ratios resolve: within the noise where they lie on both
// sides of 1, else more or less in every round.
function resolves(s) {
  if (s.low <= 1 && s.high >= 1) return 'within the noise: the rounds lie on both sides of 1';
  return s.low > 1 ? 'more in every round' : 'less in every round';
}
// What else the machine did while rows taken in turn ran: its processors'
// time beyond that of the benchmark's own processes.
function shared(t, cores) {
  const [seconds, all, own] = [t.seconds, t.machine_cpu_s, t.own_cpu_s].map(Number);
  const others = Math.max(0, all - own) / seconds;
  return `While they ran, ${Math.round(seconds)} s, the machine's ${cores} cores were busy for ${Math.round(all)} s ` +
    `of processor time, ${Math.round(own)} s of it the benchmark's own: ${others >= 0.5 ?
      `the machine was shared, other work taking ${others.toFixed(1)} cores on average` :
      'other work took less than half a core on average'}.`;
}
if (serving.length > 0) {
  const rate = r => spread(r.per_second);
  const shownRate = r => `${Math.round(rate(r).mean)} ± ${Math.round(rate(r).sd)}`;
  const load = r => `${r.rounds} ${r.callers} ${r.parallel} ${r.sources}`;
  const same = serving.every(r => load(r) === load(serving[0]));
  const cpuCell = (r, key) => shownSpan(spanOf(perRound(r, key)), µs);
  table([`serving ${fact.screen_bytes} bytes`, ...(same ? [] : ['rounds of callers, at a time, from addresses']),
    'connections per second, mean ± sd', 'server CPU per caller, median (range), µs',
    'the load\'s, µs', 'both ends, µs',
    'connect to the end of the data, median', '99th percentile', 'plink, with a key'],
  ['l', ...(same ? [] : ['r']), 'r', 'r', 'r', 'r', 'r', 'r', 'l'],
  serving.map(r => [r.name, ...(same ? [] : [`${r.rounds} of ${r.callers}, ${r.parallel}, ${r.sources}`]),
    shownRate(r), cpuCell(r, 'ns'), cpuCell(r, 'load_ns'), cpuCell(r, 'both'),
    `${middle(r.median_ms).toFixed(2)} ms`, `${middle(r.p99_ms).toFixed(2)} ms`, r.plink]));
  const first = serving[0];
  const turns = of('turns')[0];
  const pinned = turns && turns.server_cpus && turns.server_cpus !== 'none';
  para(same ?
    `${first.rounds} rounds of ${first.callers} callers for each, who read the screen and hang up, ` +
    `${first.parallel} at a time from ${first.sources} loopback addresses (build/bench/load).` :
    'Rounds of callers who read the screen and hang up, as each row says (build/bench/load, or where',
  ...(same ? [] : ['the row says so, build/bench/dial, the second load, written apart from it: one',
    'thread on epoll where load gives each caller a thread that blocks).']),
  'Each load hangs up once it has been shown what it was to be shown, so that',
  'who closes first does not depend on the server.',
  'The rate is the mean of the rounds\' and their standard deviation. Each',
  'caller is timed from its connect to the end of the data: the screen\'s',
  'last byte, or for the floor, which sends none, the end of the connection;',
  'the median and the 99th percentile are the middle of the rounds\'. The',
  'server\'s CPU per caller is the time that its processes spent on a processor while the',
  'callers called, from the kernel\'s count of each task\'s nanoseconds',
  '(/proc/PID/task/TID/schedstat; a process that ended, in ticks of its parent\'s',
  'count of its children), divided by their number; the load\'s is that of the load',
  'itself (wait4), and both ends the two added up, since on loopback the kernel',
  'does part of one end\'s work on the other end\'s processor. Each is the median of',
  `the rounds' and their range (build/bench/cpu)${role('booted') ?
    '; in the booted Debian 12, that of every process in the container' : ''}.`,
  'plink is PuTTY\'s, with a key pressed at once.',
  ...(turns ? [`The rows ${list(inTurn.map(r => r.role))} took ${turns.rounds} rounds in turn, a round`,
    'of each, the order turned by one each round, so that what else the machine did in the',
    `meantime weighed on each alike${turns.netns === 'own' ? ', in a network namespace of their own' : ''}` +
    `${pinned ? `, the server on processor ${turns.server_cpus} and the load on ${turns.load_cpus}` : ''};`,
    'plink called each in its first round. Each ratio below is the median of the rounds\' ratios,',
    'a round of one row beside the same round of the other, and their range.'] : []),
  ...(turns && turns.machine_cpu_s ? [shared(turns, fact.cores)] : []));
  const notes = [];
  const pair = (a, b) => (role(a) && role(b) && inTurn.includes(role(a)) && inTurn.includes(role(b)) ?
    [role(a), role(b)] : null);
  // The sentence of A beside B, server side and both ends.
  const compare = (subject, [a, b], other, goal) => {
    const s = ratios(a, b, 'ns'), both = ratios(a, b, 'both');
    if (!s || !both) return;
    const said = `${subject} spends ${shownSpan(s, two)} times the CPU per caller of ${other}, ${resolves(s)}` +
      `${goal && s.high <= goal ? `, at most ${two(goal)} in every round` : ''}` +
      `${goal && s.high > goal ? `, above ${two(goal)} in ${perRound(a, 'ns').filter((v, i) =>
        v / perRound(b, 'ns')[i] > goal).length} of the ${perRound(a, 'ns').length} rounds` : ''}; ` +
      `both ends together, ${shownSpan(both, two)}, ${resolves(both)}.`;
    notes.push(said);
  };
  const quiet = pair('quiet', 'holding');
  if (quiet) compare('With none held, bbsad-telnet --listen --quiet', quiet, 'the holding server', 1.05);
  const busy = pair('quiet-held', 'holding-held');
  if (busy) {
    compare(`With ${busy[0].to_hold} callers held and ${busy[0].parallel} at a time, bbsad-telnet`, busy,
      'the holding server with as many held', 1.05);
  }
  // The same two ratios by the run before this one, where there was one.
  const before = name => earlier.find(r => r.kind === 'serving' && r.role === name && r.ns && r.connections);
  const then = [['quiet', 'holding'], ['quiet-held', 'holding-held']].map(([a, b]) =>
    (before(a) && before(b) ? ratios(before(a), before(b), 'ns') : null));
  if (quiet && busy && then.every(Boolean)) {
    const now = [ratios(...quiet, 'ns'), ratios(...busy, 'ns')];
    // As the page shows them, to the hundredth.
    const apart = Number(two(Math.max(...now.map((n, i) =>
      Math.abs(Number(two(n.median)) - Number(two(then[i].median)))))));
    const date = Object.assign({}, ...earlier.filter(r => r.kind === 'fact'));
    notes.push(`The run before this one${date.commit ? ` (commit ${date.commit})` : ''} found ` +
      `${two(then[0].median)} with none held and ${two(then[1].median)} with ${busy[0].to_hold} held, in the median, ` +
      `where this one finds ${two(now[0].median)} and ${two(now[1].median)}: ` +
      `${apart <= 0.03 ? `the two runs agree within 0.03 (${two(apart)} at most)` :
        `${two(apart)} apart, more than 0.03: the rounds of each run spread as widely as the ranges show`}.`);
  }
  const full = pair('quiet-full', 'holding-full');
  if (full) {
    compare(`With the full table (${full[0].to_hold} held and ${full[0].parallel} at a time), bbsad-telnet`,
      full, 'the holding server at its full table');
  }
  const dial = pair('quiet-dial', 'holding-dial');
  if (dial) {
    compare('Measured by the second load (build/bench/dial), bbsad-telnet', dial, 'the holding server');
  }
  const floors = pair('holding-dial', 'holding');
  if (floors) {
    const s = ratios(...floors, 'ns');
    notes.push(`The holding server's own CPU per caller, by the second load beside by the first, ` +
      `is ${shownSpan(s, two)} times, ${s.low <= 1 && s.high >= 1 ? 'within the noise: the two loads agree' :
        'not within the noise: the two loads do not agree on the floor itself'}` +
      `${dial && quiet ? `; the ratios of bbsad-telnet to it that each load finds are ${two(ratios(...quiet, 'ns').median)} ` +
        `by the first and ${two(ratios(...dial, 'ns').median)} by the second, in the median` : ''}.`);
  }
  const nginx = pair('quiet', 'nginx');
  if (nginx) compare('bbsad-telnet --listen --quiet', nginx, 'nginx');
  const log = pair('listen', 'quiet');
  if (log) compare('With its callers\' log, bbsad-telnet --listen', log, 'the same with --quiet');
  for (const r of held) {
    notes.push(`bbsad-telnet --listen held ${r.callers} callers at once, its full table (${r.addresses} ` +
      `addresses with ${r.per_address} each), with a peak resident set of ${r.peak_kib} KiB.`);
  }
  if (notes.length > 0) para(notes.join(' '));
}

// The system calls per caller of bbsad-telnet and of the holding server.
const callRows = of('calls').filter(r => has(r, ['name', 'role', 'callers', 'per_caller'], `the system calls of ${r.name}`));
if (callRows.length > 0) {
  const perCall = r => Object.fromEntries(r.per_caller.split(',').filter(Boolean).map(x => x.split(':'))
    .map(([k, v]) => [k, Number(v)]));
  const counts = callRows.map(perCall);
  // The calls made at least once in a hundred callers, by the most made.
  const names = [...new Set(counts.flatMap(c => Object.keys(c)))].filter(n => counts.some(c => (c[n] ?? 0) >= 0.01))
    .sort((a, b) => Math.max(...counts.map(c => c[b] ?? 0)) - Math.max(...counts.map(c => c[a] ?? 0)) || a.localeCompare(b));
  table(['system calls per caller', ...callRows.map(r => r.name)], ['l', ...callRows.map(() => 'r')],
    names.map(n => [n, ...counts.map(c => (c[n] ?? 0).toFixed(2))]));
  const ours = callRows.findIndex(r => r.role === 'quiet');
  const floorAt = callRows.findIndex(r => r.role === 'holding');
  const parts = [`Counted by strace -c over ${callRows[0].callers} callers of the load of the compared rows,`,
    '8 at a time; strace slows the server, and so changes how many callers a wait returns (epoll_pwait),',
    'not the calls that a caller makes.'];
  if (ours >= 0 && floorAt >= 0) {
    const [a, b] = [counts[ours], counts[floorAt]];
    const beyond = (x, y) => names.filter(n => (x[n] ?? 0) - (y[n] ?? 0) >= 0.01 && n !== 'epoll_pwait');
    const [more, fewer] = [beyond(a, b), beyond(b, a)];
    const total = c => Object.entries(c).filter(([n]) => n !== 'epoll_pwait').reduce((x, [, v]) => x + v, 0);
    parts.push(`Beside its waits, bbsad-telnet makes ${total(a).toFixed(2)} calls a caller where the holding server makes`,
      `${total(b).toFixed(2)}${more.length + fewer.length === 0 ? ', the same calls' :
        `; it makes more of ${list(more) || 'none'} and fewer of ${list(fewer) || 'none'}`}` +
      `${a.clock_gettime ? '' : ', and no clock_gettime: its clock, read at every wake, is the vDSO\'s'}.`);
  }
  para(...parts);
}

// Every caller's mean and standard deviation, from each round's, with its
// count of callers.
function pooled(r) {
  const n = numbers(r.connections), m = numbers(r.mean_ms), sd = numbers(r.sd_ms);
  const count = n.reduce((a, b) => a + b, 0);
  const mean = n.reduce((a, ni, i) => a + ni * m[i], 0) / count;
  const squares = n.reduce((a, ni, i) => a + (ni - 1) * sd[i] ** 2 + ni * (m[i] - mean) ** 2, 0);
  return { mean, sd: count > 1 ? Math.sqrt(squares / (count - 1)) : 0 };
}
// How the callers answered, in the table and as the subject of a sentence.
const answered = { 'utf-8': 'as a UTF-8 terminal', cp437: 'as a code page 437 terminal', none: 'not at all' };
const callersThat = a => (a === 'none' ? 'callers that do not answer' : `callers that answer ${answered[a]}`);
// Each load's rows, by how many callers called at a time: the unasked
// server's and one for each answer, or a problem for each that is not there.
const loads = [...new Set(pictures.map(r => Number(r.parallel)))].sort((a, b) => a - b);
if (all.length > 0 && loads.length === 0) problems.push('the time to the right picture: no row of it');
const rowsOf = parallel => {
  const at = pictures.filter(r => Number(r.parallel) === parallel);
  const unasked = at.find(r => r.role === 'unasked');
  const asked = Object.keys(answered).map(a => at.find(r => r.role === 'picture' && r.answer === a));
  const what = `the time to the right picture, ${parallel} at a time`;
  if (!unasked) problems.push(`${what}: no row of the unasked server, which asks nothing`);
  asked.forEach((r, i) => {
    if (!r) problems.push(`${what}: no row of ${callersThat(Object.keys(answered)[i])}`);
  });
  return unasked && asked.every(Boolean) ? { parallel, unasked, asked } : null;
};
const pictured = loads.map(rowsOf);
if (pictured.length > 0 && pictured.every(Boolean)) {
  const shown2 = x => Number(x).toFixed(2);
  const rate = r => spread(r.per_second);
  const shownRate = r => `${Math.round(rate(r).mean)} ± ${Math.round(rate(r).sd)}`;
  table(['time to the right picture', 'at a time', 'the question answered', 'the right picture',
    'connections per second, mean ± sd', 'connect to the right picture, median', '99th percentile',
    'mean ± sd'], ['l', 'r', 'l', 'l', 'r', 'r', 'r', 'r'],
  pictured.flatMap(({ unasked, asked }) => [unasked, ...asked]).map(r => [r.name, r.parallel,
    r.role === 'unasked' ? 'not asked' : answered[r.answer],
    r.answer === 'utf-8' ? 'the redraw, in UTF-8' : 'the screen', shownRate(r),
    `${middle(r.median_ms).toFixed(2)} ms`, `${middle(r.p99_ms).toFixed(2)} ms`,
    `${shown2(pooled(r).mean)} ± ${shown2(pooled(r).sd)} ms`]));
  const first = pictured[0].unasked;
  para(
    `${first.rounds} rounds of ${first.callers} callers for each, ${list(loads.map(String))} at a time`,
    `from ${first.sources} loopback addresses (build/bench/load), a round of each row in turn,`,
    'each caller answering the question, once shown it, as the row says, and',
    'hanging up once shown the right picture: the unasked server, told the charset by `--charset cp437`,',
    'asks nothing and sends the screen in code page 437; at its default, it asks after the screen,',
    'and sends a UTF-8 terminal the redraw. Each caller is timed from its',
    'connect to the right picture\'s last byte: the redraw\'s for a UTF-8',
    'answer, the screen\'s for the rest. The median and the 99th percentile',
    'are the middle of the rounds\'; the mean and the standard deviation are',
    'those of every caller of every round.');
  // An answer as the sentences name it.
  const anAnswer = { 'utf-8': 'a UTF-8 answer', cp437: 'a code page 437 answer', none: 'no answer' };
  for (const { parallel, unasked, asked } of pictured) {
    const where = { overlaps: [], above: [], below: [] };
    for (const r of asked) where[against(pooled(r), pooled(unasked), shown2)].push(r);
    const parts = [];
    if (where.overlaps.length > 0) {
      const more = where.overlaps.length > 1;
      parts.push(`the range${more ? 's' : ''} of the time for ${list(where.overlaps.map(r => anAnswer[r.answer]))} ` +
        `${more ? 'overlap' : 'overlaps'} the unasked server's`);
    }
    for (const side of ['above', 'below']) {
      for (const r of where[side]) {
        const d = Math.abs(Number(shown2(pooled(r).mean)) - Number(shown2(pooled(unasked).mean))).toFixed(2);
        parts.push(`that for ${anAnswer[r.answer]} lies ${side} it, ${d} ms ${side === 'above' ? 'more' : 'less'} on average`);
      }
    }
    const [utf8, cp437, none] = asked;
    const more = middle(utf8.median_ms) - middle(cp437.median_ms);
    const share = rate(none).mean / rate(unasked).mean;
    const rates = against(rate(none), rate(unasked), Math.round);
    para(`${parallel} at a time, ${list(parts)}. In the median, a UTF-8 terminal had its picture`,
      `${Math.abs(more).toFixed(2)} ms ${more >= 0 ? 'after' : 'before'} a code page 437 one.`,
      `${callersThat('none').replace(/^c/, 'C')} were served ${shownRate(none)} a second,`,
      `${Math.round(100 * share)}% of the unasked server's ${shownRate(unasked)}; the ranges`,
      `${rates === 'overlaps' ? 'overlap' : 'do not overlap'}.`);
  }
}

// SSH callers, like for like: bbsad-ssh, OpenSSH's sshd and dropbear, each
// asked for the same key exchange, host key and cipher, each letting its
// callers in with a login that asks nothing.
const sshRows = of('ssh').filter(r => {
  const what = `SSH callers: ${r.name}, ${r.kex}, ${r.parallel} at a time`;
  if (!has(r, ['role', 'kex', 'rounds', 'callers', 'parallel', 'wrong', 'per_second', 'median_ms', 'p99_ms',
    'ns', 'load_ns'], what)) return false;
  if (sum(r.wrong) !== 0) problems.push(`${what}: ${sum(r.wrong)} callers were not shown the screen`);
  if (numbers(r.ns).length !== Number(r.rounds)) problems.push(`${what}: not every round was measured`);
  return true;
});
const sshHeld = of('ssh_held').filter(r => {
  const what = `SSH callers: ${r.role}, ${r.to_hold} held`;
  if (!has(r, ['role', 'to_hold', 'held', 'idle_kib', 'pss_kib', 'processes'], what)) return false;
  if (r.held !== r.to_hold) problems.push(`${what}: ${r.held} were held`);
  return true;
});
const sshTimes = of('ssh_time').filter(r => {
  const what = `SSH callers: ${r.name}, timed`;
  if (!has(r, ['role', 'rounds', 'callers', 'wrong', 'median_ms', 'p99_ms'], what)) return false;
  if (sum(r.wrong) !== 0) problems.push(`${what}: ${sum(r.wrong)} callers were not shown the screen`);
  return true;
});
if (sshRows.length > 0) {
  const sshTurns = of('ssh_turns')[0] ?? {};
  const curve = 'curve25519-sha256';
  // Each round's CPU per session, in nanoseconds.
  const perSession = (r, key) => numbers(r[key]).map(v => v / Number(r.callers));
  const msOf = ns => (ns / 1e6).toFixed(2);
  const sshName = r => r.name.replace(/,.*/, '');
  table([`serving ${fact.screen_bytes} bytes over SSH`, 'key exchange', 'sessions, at a time',
    'sessions a second, median', 'server CPU per session, median (range), ms', 'the callers\', ms',
    'ssh -T, start to end, median', '99th percentile'], ['l', 'l', 'r', 'r', 'r', 'r', 'r', 'r'],
  sshRows.map(r => [r.name, `\`${r.kex}\``, `${r.rounds} of ${r.callers}, ${r.parallel}`,
    middle(r.per_second).toFixed(1), shownSpan(spanOf(perSession(r, 'ns')), msOf),
    shownSpan(spanOf(perSession(r, 'load_ns')), msOf), `${middle(r.median_ms).toFixed(1)} ms`,
    `${middle(r.p99_ms).toFixed(1)} ms`]));
  if (sshTimes.length > 0) {
    table(['time to the screen over SSH', 'callers, one at a time', 'connect to the screen\'s last byte, median',
      '99th percentile'], ['l', 'r', 'r', 'r'],
    sshTimes.map(r => [r.name, `${r.rounds} of ${r.callers}`, shownSpan(spanOf(numbers(r.median_ms)), x => `${x.toFixed(1)}`) + ' ms',
      shownSpan(spanOf(numbers(r.p99_ms)), x => `${x.toFixed(1)}`) + ' ms']));
  }
  const perHeld = r => (Number(r.pss_kib) - Number(r.idle_kib)) / Number(r.held);
  if (sshHeld.length > 0) {
    table(['held over SSH', 'callers held', 'its processes', 'their Pss', 'with none held',
      'per held caller'], ['l', 'r', 'r', 'r', 'r', 'r'],
    sshHeld.map(h => [sshName(sshRows.find(r => r.role === h.role) ?? { name: h.role }), h.held, h.processes,
      `${h.pss_kib} KiB`, `${h.idle_kib} KiB`, `${perHeld(h).toFixed(1)} KiB`]));
  }
  const at = (roleName, kex) => sshRows.find(r => r.role === roleName && r.kex === kex);
  const first = at('bbsad-ssh', curve) ?? sshRows[0];
  para(`${first.rounds} rounds of ${first.callers} sessions for each row, ${first.parallel} at a time, a round`,
    'of each row in turn, the order turned by one each round' +
    `${sshTurns.netns === 'own' ? ', in a network namespace of their own' : ''}` +
    `${sshTurns.server_cpus && sshTurns.server_cpus !== 'none' ?
      `, the server on processor ${sshTurns.server_cpus} and the callers on ${sshTurns.load_cpus}` : ''}:`,
    'each session OpenSSH\'s `ssh -T` with its input empty, from as many loopback addresses as the',
    'telnet rows, asking every server for the same key exchange, an ed25519 host key and',
    'chacha20-poly1305, and timed from its start to its end, the client\'s own start and the',
    'handshake in it. Every server lets its callers in with a login that asks nothing: bbsad-ssh',
    'takes "none" for any user; sshd and dropbear take "none" for an account of the benchmark\'s own',
    'whose password is empty (`PermitEmptyPasswords yes`; dropbear\'s `-B`), in a mount namespace',
    'of its own with its own passwd, group and shadow, and run for it, as their forced command',
    '(`ForceCommand`; dropbear\'s `-c`), `cat` of the screen\'s bytes and then `head -c 1`, which',
    'holds the line until a key or the caller\'s end, as bbsad-ssh holds it. The server\'s CPU per',
    'session is the time that all its processes spent on a processor while the sessions ran,',
    'divided by their number (build/bench/cpu), the median of the rounds\' and their range; the',
    'callers\' is that of the ssh clients. The time to the screen is that of callers who call one',
    'after another, from the connect to the screen\'s last byte, with the same key exchange on',
    'libssh\'s client, sending without delay as a terminal\'s program does (build/bench/ssh-hold',
    '--time), the median of the rounds\' medians and their range. The memory is the proportional set size (Pss) of all',
    'the server\'s processes, with the callers held by build/bench/ssh-hold (libssh\'s client, the',
    'same key exchange, shown the screen and then silent), less the same with none held,',
    'divided by the callers held.');
  const notes = [];
  const ours = at('bbsad-ssh', curve, 10);
  for (const other of ['sshd', 'dropbear']) {
    const o = at(other, curve);
    if (!ours || !o) continue;
    const r = spanOf(perSession(o, 'ns').map((v, i) => v / perSession(ours, 'ns')[i]));
    notes.push(`With ${curve}, ${sshName(o)} spends ${shownSpan(r, two)} times bbsad-ssh's CPU per session` +
      `${r.low > 1 ? ', more in every round' : r.high < 1 ? ', less in every round' : ', within the noise'}.`);
  }
  const pqRows = sshRows.filter(r => r.kex !== curve);
  const pqName = 'sntrup761x25519-sha512@openssh.com';
  const takers = pqRows.map(sshName);
  const sshName2 = r => sshName(r).replace(/ --.*/, '');
  const refusers = [...new Set(sshRows.filter(r => !pqRows.some(p => p.role === r.role)).map(sshName2))];
  if (takers.length > 0 || refusers.length > 0) {
    notes.push(`The post-quantum exchange, \`${pqName}\`, ` +
      `${takers.length > 0 ? `is taken by ${list(takers)}` : 'is taken by none of them'}` +
      `${refusers.length > 0 ? `, not by ${refusers.length > 1 ? `${refusers.slice(0, -1).join(', ')} nor ${refusers[refusers.length - 1]}` : refusers[0]}` : ''}` +
      `${takers.length === 1 ? ', so no row sets two servers beside each other with it' : ''}.`);
    for (const p of pqRows) {
      const c = at(p.role, curve);
      if (c) {
        notes.push(`With it, ${sshName(p)} spends ${two(median(perSession(p, 'ns')) / median(perSession(c, 'ns')))} ` +
          `times its CPU per session with ${curve}, in the median.`);
      }
    }
  }
  // bbsad-ssh's goals, as measured: where the rounds lie beside each.
  const side = (span, goal) => (span.high <= goal ? 'within' : span.low > goal ? 'above' :
    'its rounds on both sides of');
  const goals = [];
  if (ours) {
    const cpu = spanOf(perSession(ours, 'ns'));
    goals.push(`CPU per session ${msOf(cpu.median)} ms (${msOf(cpu.low)}–${msOf(cpu.high)}), ` +
      `${side(cpu, 1e6)} its goal of 1.0 ms`);
  }
  const alone = sshTimes.find(r => r.role === 'bbsad-ssh');
  if (alone) {
    const t = spanOf(numbers(alone.median_ms));
    goals.push(`the screen ${t.median.toFixed(1)} ms (${t.low.toFixed(1)}–${t.high.toFixed(1)}) after the connect in the median, ` +
      `${side(t, 70)} its goal of 70 ms`);
  }
  for (const h of sshHeld.filter(x => x.role === 'bbsad-ssh')) {
    goals.push(`${perHeld(h).toFixed(1)} KiB a caller with ${h.held} held, ` +
      `${perHeld(h) <= 32 ? 'within' : 'above'} its goal of 32 KiB`);
  }
  if (goals.length > 0) notes.push(`bbsad-ssh, as measured: ${list(goals)}.`);
  if (notes.length > 0) para(notes.join(' '));
}

if (fact.date) {
  para(`Measured ${fact.date} at commit ${fact.commit}, with the tools of ${fact.tools}, on ${fact.system},`,
    `${fact.processor}, ${fact.cores} cores.`);
}

if (problems.length > 0) {
  console.error('bench: rows that could not be measured:');
  for (const p of problems) console.error(`  ${p}`);
  process.exit(1);
}
process.stdout.write(`${out.join('\n')}\n`);
