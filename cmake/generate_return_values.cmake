# Embeds the PKCS#11 return-value table (value, name, description; tab-separated)
# into the program as one raw string, so the texts are never retyped.
file(READ "${IN}" content)
file(WRITE "${OUT}.tmp" "// Generated from data/pkcs11-return-values.tsv; do not edit.\n#include <string_view>\nnamespace vornalt {\nextern const std::string_view PKCS11_RETURN_VALUES_TSV;\nconst std::string_view PKCS11_RETURN_VALUES_TSV = R\"tsv(${content})tsv\";\n}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
