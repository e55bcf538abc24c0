# cmake -DTEMPLATE=... -DMODULE=... -DOUTPUT=... -P inline.cmake
# Writes OUTPUT: TEMPLATE with the WebAssembly MODULE in it, in base64, in
# place of @BBSAD_WASM_BASE64@, and without what only its reader needs:
# every line's indentation and the lines that are // comments.
execute_process(COMMAND base64 -w 0 ${MODULE} OUTPUT_VARIABLE base64
                COMMAND_ERROR_IS_FATAL ANY)
file(READ ${TEMPLATE} page)
string(REGEX REPLACE "\n[ ]+" "\n" page "${page}")
string(REGEX REPLACE "\n//[^\n]*" "" page "${page}")
string(REPLACE "@BBSAD_WASM_BASE64@" "${base64}" page "${page}")
file(WRITE ${OUTPUT} "${page}")
