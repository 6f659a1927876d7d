# Writes OUT, a C++ source that holds the OpenAPI document IN as one string
# (serve/openapi.h), so that the binary serves it without files beside it.
file(READ "${IN}" document)
string(FIND "${document}" ")openapi\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the end of the raw string that embeds it")
endif()
file(WRITE "${OUT}.tmp"
  "// Generated from serve/openapi.json by serve/embed_openapi.cmake.\n"
  "#include \"serve/openapi.h\"\n\n"
  "namespace pgksi::serve {\n\n"
  "std::string_view OpenApiDocument() {\n"
  "  static constexpr char kDocument[] = R\"openapi(${document})openapi\";\n"
  "  return {kDocument, sizeof kDocument - 1};\n"
  "}\n\n"
  "}  // namespace pgksi::serve\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
