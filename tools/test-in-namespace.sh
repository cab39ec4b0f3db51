#!/usr/bin/env bash
# Runs inside the loopback-only namespace made by tools/test.sh: starts the
# external MariaDB server the database tests use, runs CTest, stops the server.
set -uo pipefail
root=$1
build=$2

if [ -z "$(ip -o addr show scope global 2>/dev/null)" ]; then :; else
  echo "refusing to run: this namespace has a non-loopback address" >&2
  exit 1
fi

dbdir=$(mktemp -d /tmp/zz-extdb-XXXXXX)
source "$root/tools/external-db.sh"
if external_db_start "$dbdir"; then
  export ZZ_EXTERNAL_DB_HOST=127.0.0.1
  export ZZ_EXTERNAL_DB_PORT=$EXTERNAL_DB_PORT
  export ZZ_EXTERNAL_DB_SOCKET=$EXTERNAL_DB_SOCKET
  # The server's folder (mysqld.pid, the data folder): the tests that stop
  # and restart the server find it there.
  export ZZ_EXTERNAL_DB_DIR=$dbdir
else
  echo "external MariaDB did not start; its tests will be skipped" >&2
fi

cd "$build"
ctest --output-on-failure --timeout 900
status=$?

external_db_stop "$dbdir"
rm -rf "$dbdir"
exit $status
