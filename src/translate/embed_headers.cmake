# Writes OUT, a C++ source holding the header texts that translated modules
# compile against, as the constant strings the program writes beside the
# generated sources. Run at build time so the strings always match the files.
set(body "// Generated from the header files by embed_headers.cmake. Do not edit.\n#include \"translate/rec_headers.h\"\n\nconst rec_header_t rec_headers[REC_HEADERS] = {\n")
set(names)
foreach(path ${HEADERS})
  get_filename_component(name ${path} NAME)
  list(APPEND names ${name})
endforeach()
foreach(path ${HEADERS})
  get_filename_component(name ${path} NAME)
  get_filename_component(dir ${path} DIRECTORY)
  file(READ ${path} text)
  # A header beside this one that is not written on its own goes into the
  # text in place of its include line, so that a module's sources hold only
  # the listed headers.
  string(REGEX MATCHALL "#include \"[A-Za-z0-9_]+\\.h\"" includes "${text}")
  foreach(inc ${includes})
    string(REGEX REPLACE "#include \"(.*)\"" "\\1" inner "${inc}")
    list(FIND names ${inner} listed)
    if(listed EQUAL -1 AND EXISTS ${dir}/${inner})
      file(READ ${dir}/${inner} inner_text)
      string(REPLACE "${inc}\n" "${inner_text}" text "${text}")
    endif()
  endforeach()
  string(FIND "${text}" ")FWHDR\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${path} contains the raw-string delimiter")
  endif()
  string(APPEND body "    {\"${name}\", R\"FWHDR(${text})FWHDR\"},\n")
endforeach()
string(APPEND body "};\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
