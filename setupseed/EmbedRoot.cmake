# Writes OUTPUT, a C++ source with the bytes of INPUT as the built-in root certificate.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" length)
if(length EQUAL 0)
  message(FATAL_ERROR "root certificate ${INPUT} is empty")
endif()
string(SUBSTRING "${hex}" 0 2 first)
if(NOT first STREQUAL "30")
  message(FATAL_ERROR "root certificate ${INPUT} is not DER (convert it: openssl x509 -outform DER)")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from the root certificate file at build time.\n"
"#include \"setupseed/RootCertificate.h\"\n\n"
"namespace setupseed {\n\n"
"namespace {\nconst uint8_t kRoot[] = {\n    ${bytes}\n};\n}  // namespace\n\n"
"std::vector<uint8_t> builtInRootCertificate() { return {kRoot, kRoot + sizeof kRoot}; }\n\n"
"}  // namespace setupseed\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
