# Writes the symbols that a module leaves undefined to OUTPUT, as linker options that make a
# program keep the objects that define them: cmake -D MODULE=<file> -D OUTPUT=<file> -P <this>.

execute_process(COMMAND nm --dynamic --undefined-only --format=just-symbols ${MODULE}
                OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
# A versioned name (memcpy@GLIBC_2.14) belongs to a system library.
string(REGEX REPLACE "[^\n]*@[^\n]*\n" "" symbols "${symbols}")
string(REGEX REPLACE "([^\n]+)" "-Wl,--undefined=\\1" options "${symbols}")
file(WRITE ${OUTPUT}.new "${options}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
