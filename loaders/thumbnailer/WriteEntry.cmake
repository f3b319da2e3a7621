# Run at install time: writes the thumbnailer entry naming the installed
# filterhost by its absolute path under the prefix installed to.
#   IN: the template; OUT: the entry; FILTERHOST: the program's path.
# The entry's Exec is a key file's string, split into words as a shell
# splits them, then each word's %s, %i, %o and %% replaced: so the path is
# single-quoted and its % doubled, then the key file's backslash escaped, and
# no name of a prefix can add words or expand into something else.
if(FILTERHOST MATCHES "[\n\r]")
    message(FATAL_ERROR "a prefix with a line break in its name cannot be named in the thumbnailer entry")
endif()
string(REPLACE "%" "%%" word "${FILTERHOST}")
string(REPLACE "'" "'\\''" word "${word}")
set(word "'${word}'")
string(REPLACE "\\" "\\\\" RLF_EXEC "${word}")
string(REPLACE "\\" "\\\\" RLF_TRY_EXEC "${FILTERHOST}")
configure_file(${IN} ${OUT} @ONLY)
