"""Reads the Windows BBSAD.EXE with pefile, a PE reader of the Windows
world's own tools: it must parse with no warning of its structure, its
checksum must be the one that pefile counts, and it must be a 32-bit
console program that imports only these calls from KERNEL32.DLL. pefile's
one warning that is about the contents, not the structure, a byte that
makes up more than 15% of the file, is left out: the file holds the
screen, whose spaces come near that share, and a longer screen passes it.

    pe.py BBSAD.EXE
"""
import re
import sys

import pefile

pe = pefile.PE(sys.argv[1])
failures = []
warnings = [w for w in pe.get_warnings()
            if not re.match(r"Byte 0x[0-9a-f]{2} makes up [0-9.]+% of the "
                            r"file's contents\.", w)]
if warnings:
    failures.append(f"pefile warns: {warnings}")
if not pe.verify_checksum():
    failures.append(f"CheckSum {pe.OPTIONAL_HEADER.CheckSum:#x}, "
                    f"pefile counts {pe.generate_checksum():#x}")
if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"]:
    failures.append(f"machine {pe.FILE_HEADER.Machine:#x}")
if pe.OPTIONAL_HEADER.Subsystem != pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"]:
    failures.append(f"subsystem {pe.OPTIONAL_HEADER.Subsystem}")
imports = {(entry.dll.decode().upper(), i.name.decode())
           for entry in pe.DIRECTORY_ENTRY_IMPORT for i in entry.imports}
wanted = {("KERNEL32.DLL", name) for name in
          ("ExitProcess", "GetStdHandle", "MultiByteToWideChar",
           "WriteConsoleW", "WriteFile")}
if imports != wanted:
    failures.append(f"imports {sorted(imports)}")
for failure in failures:
    print(f"FAIL: {failure}", file=sys.stderr)
if not failures:
    print(f"{sys.argv[1]}: pefile reads it with no warning and the same "
          "checksum, a 32-bit console program importing five calls")
sys.exit(1 if failures else 0)
