# What the wasi machine's build makes in its folder, for the build that
# uses it (bbsad_machine_outputs); bbsad_check_outputs checks the targets.
set(bbsad_outputs bbsad.wasm bbsad-utf8.wasm)
