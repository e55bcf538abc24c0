# What each program may cost at most, and why each budget is what it is: a
# program that grows past one fails its test. A size is what a file holds
# beside the screen's bytes, so that a change of the screen changes no
# budget. The tests take them as BBSAD_BUDGET_*: the scripts from their
# environment, the C++ tests as macros.
set(bbsad_budgets
    # bbsad and bbsad-utf8, on every Linux CPU: the ELF header and two
    # program headers (176 bytes on a 64-bit CPU), the code and the write
    # error's message, 273 bytes on x86-64 and 284 on arm64. With 293,
    # bbsad on x86-64 is at most 1,100 bytes with today's screen.
    BBSAD_BUDGET_LINUX_BESIDE_SCREEN=293
    # bbsad-telnet, on every Linux CPU, beside its two screens (code page
    # 437 and UTF-8): the server with its callers' log (addresses, numbers
    # and times of day written without a library), its hash of addresses
    # and heap of times, the checks of its start with their errors in
    # words and the question to a caller's terminal, 13,822 bytes on
    # x86-64 and 15,118 on arm64; 16.5 KiB leaves it a tenth to grow by.
    BBSAD_BUDGET_TELNET_BESIDE_SCREEN=16896
    # BBSAD.EXE for DOS: the 32-byte MZ header, the "$" that ends the
    # string for DOS, and the 12 bytes of the two calls to DOS: 45 bytes.
    # Three more is not room for one more instruction of any use.
    BBSAD_BUDGET_DOS_BESIDE_SCREEN=48
    # The Windows BBSAD.EXE, in blocks of its file alignment: the headers,
    # which hold the DOS program, in three of 512 bytes, and the one
    # section in the fourth; a block more would be a fifth of the file.
    BBSAD_BUDGET_WINDOWS_BLOCKS=4
    # bbsad.wasm: its sections (type, imports, function, memory, exports,
    # code, one data segment) and the write error's message, 316 bytes.
    BBSAD_BUDGET_WASM_BESIDE_SCREEN=400
    # The web page beside the module that it holds in base64: the markup,
    # the style and the host's script, 998 bytes; every byte of it comes
    # before the first paint.
    BBSAD_BUDGET_PAGE_BESIDE_MODULE=1024
    # The instructions that bbsad executes on x86-64, single-stepped: five
    # to set up the write, the system call, five to check what it took and
    # loop, three to exit; 14. Two more is no room for another round of a
    # loop.
    BBSAD_BUDGET_INSTRUCTIONS=16)
