#!/usr/bin/env bash
# The reference pages say what the program does: docs/schema.md names every
# table, column, index and META key of the schema that pgksi makes, and its
# section "The statements" is that schema's own text; docs/cli.md lists every
# command that `pgksi --help` lists, and no other.
#   docs_match_test.sh SOURCE PGKSI
# On a mismatch it prints what is missing or stale, and the statements as
# they should stand.
set -euo pipefail
source=$1
pgksi=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
schema_doc=$source/docs/schema.md
cli_doc=$source/docs/cli.md
failures=0
problem() {
  echo "docs_match_test: $*" >&2
  failures=$((failures + 1))
}

"$pgksi" demo --empty --db "$work/empty.db" >/dev/null
q() { sqlite3 -batch -noheader "$work/empty.db" "$1"; }

# Every table has a section of its own (a heading "### NAME: ..." that names
# it before the colon, down to the next heading) or a row of the table of
# the engine's tables ("| `NAME` | ..."), and that section or row names each
# of its columns in backquotes. Every index and META key is named, in
# backquotes, somewhere on the page.
documented() { grep -qF "\`$1\`" "$schema_doc"; }
section_of() {
  awk -v table="$1" '
    /^#/ { in_section = 0 }
    /^### / { split(substr($0, 5), parts, ":"); n = split(parts[1], names, /, */)
              for (i = 1; i <= n; i++) if (names[i] == table) in_section = 1 }
    in_section { print }
    index($0, "| `" table "` |") == 1 { print }' "$schema_doc"
}
for table in $(q "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"); do
  section=$(section_of "$table")
  if [[ -z "$section" ]]; then
    problem "docs/schema.md has no section (### $table: ...) nor row (| \`$table\` |) for the table $table"
    continue
  fi
  for column in $(q "SELECT name FROM pragma_table_info('$table')"); do
    grep -qF "\`$column\`" <<<"$section" ||
      problem "docs/schema.md does not name the column $table.$column in the section of $table"
  done
done
for index in $(q "SELECT name FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"); do
  documented "$index" || problem "docs/schema.md does not name the index $index"
done
for key in $(q "SELECT NOMBRE FROM META ORDER BY NOMBRE"); do
  documented "$key" || problem "docs/schema.md does not name the META key $key"
done

# "The statements": the one SQL block after that heading, statement for
# statement the text that SQLite keeps for the schema.
q "SELECT sql || ';' FROM sqlite_schema WHERE sql IS NOT NULL ORDER BY rowid" >"$work/live.sql"
awk '/^## The statements/ {in_section = 1; next}
     in_section && /^## / {exit}
     in_section && /^```sql/ {in_block = 1; next}
     in_block && /^```/ {exit}
     in_block {print}' "$schema_doc" >"$work/doc.sql"
if ! diff -u "$work/doc.sql" "$work/live.sql" >"$work/schema.diff"; then
  problem "the statements in docs/schema.md differ from the schema pgksi makes (- doc, + live):"
  cat "$work/schema.diff" >&2
fi

# docs/cli.md's table of commands against `pgksi --help`.
"$pgksi" --help | sed -n '/^Commands:/,/^$/p' | awk '/^  [a-z]/ {print $1}' | sort >"$work/help.txt"
awk '/^## Commands/ {in_section = 1; next}
     in_section && /^## / {exit}
     in_section && /^\| `/ {sub(/^\| `/, ""); sub(/[ `].*/, ""); print}' "$cli_doc" |
  sort -u >"$work/doc-commands.txt"
while read -r command; do
  grep -qxF "$command" "$work/doc-commands.txt" ||
    problem "docs/cli.md's table of commands lacks '$command', which pgksi --help lists"
done <"$work/help.txt"
while read -r command; do
  grep -qxF "$command" "$work/help.txt" ||
    problem "docs/cli.md's table of commands lists '$command', which pgksi --help does not"
done <"$work/doc-commands.txt"

if ((failures > 0)); then
  echo "docs_match_test: $failures mismatch(es)" >&2
  exit 1
fi
