#!/usr/bin/env bash
# Writes the manual pages of pgksi from its own help texts: pgksi(1) from
# `pgksi --help` and pgksi-COMMAND(1) from `pgksi COMMAND --help`, for every
# command that `pgksi --help` lists, so that a page can never say other than
# the program does. help2man turns a help text into a page; each page is
# compressed as Debian's policy asks (gzip -9n, no time stamp).
#   man_pages.sh PGKSI OUTDIR
set -euo pipefail
pgksi=$1
out=$2
mkdir -p "$out"
rm -f "$out"/*.1 "$out"/*.1.gz

# The commands, in the order of `pgksi --help`, each with its one-line summary.
commands=$("$pgksi" --help | sed -n '/^Commands:/,/^$/p' | awk '/^  [a-z]/{print $1}')
[[ -n "$commands" ]] || { echo "man_pages.sh: $pgksi --help lists no commands" >&2; exit 1; }

page() {  # page NAME TITLE HELP-OPTION SUMMARY
  local name=$1 title=$2 help=$3 summary=$4
  help2man --no-info --section=1 --source="pgksi" --manual="pgksi manual" \
           --help-option="$help" --version-option=--version --name="$summary" \
           --output="$out/$name.1" "$pgksi"
  # help2man names the page after the program; a command's page is its own.
  if [[ "$name" != pgksi ]]; then
    sed -i -e "s/^\.TH PGKSI /.TH $title /" -e "s/^pgksi \\\\- /$name \\\\- /" "$out/$name.1"
  fi
  gzip -9n "$out/$name.1"
}

page pgksi PGKSI --help "loan deductions of a payroll, calculated by the PGKSI plug-in"
for command in $commands; do
  # The summary is the first sentence of the command's own help, one line.
  summary=$("$pgksi" "$command" --help | sed -n '1,/^Usage:/p' | sed '$d' | tr '\n' ' ' |
            sed -e 's/[.:] .*//' -e 's/ *$//')
  page "pgksi-$command" "PGKSI-${command^^}" "$command --help" "$summary"
done
