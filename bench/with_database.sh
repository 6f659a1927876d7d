# Sourced by the benchmarks that make databases of their own on a
# PostgreSQL server (bench/pg_bench.sh, bench/compare_runs.sh).
#
# with_database URI NAME: the connection text of database NAME on the server
# of URI, a libpq URI or keyword string (its other parts kept).
with_database() {
  local uri=$1 name=$2 query="" rest
  if [[ "$uri" != *://* ]]; then
    echo "$uri dbname=$name"
    return
  fi
  rest=${uri#*://}
  if [[ "$rest" == *\?* ]]; then
    query="?${rest#*\?}"
    rest=${rest%%\?*}
  fi
  echo "${uri%%://*}://${rest%%/*}/$name$query"
}
