# Writes OUT, a C++ source holding the header texts that translated modules
# compile against, as the constant strings the program writes beside the
# generated sources. Run at build time so the strings always match the files.
set(body "// Generated from the header files by embed_headers.cmake. Do not edit.\n#include \"rec/rec_headers.h\"\n\nconst rec_header_t rec_headers[REC_HEADERS] = {\n")
foreach(path ${HEADERS})
  get_filename_component(name ${path} NAME)
  file(READ ${path} text)
  string(FIND "${text}" ")FWHDR\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${path} contains the raw-string delimiter")
  endif()
  string(APPEND body "    {\"${name}\", R\"FWHDR(${text})FWHDR\"},\n")
endforeach()
string(APPEND body "};\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
