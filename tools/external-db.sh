# Functions to start and stop a throw-away MariaDB server on loopback,
# without systemd. Source this file.
#   external_db_start DIR   -> sets EXTERNAL_DB_PORT, EXTERNAL_DB_SOCKET
#   external_db_run DIR     -> the server again on DIR's existing data folder
#   external_db_stop DIR
# The server's root user logs in over the socket; the tests create the users
# they need through it.

EXTERNAL_DB_PORT=${EXTERNAL_DB_PORT:-33306}

external_db_start() {
  local dir=$1
  EXTERNAL_DB_SOCKET=$dir/mysqld.sock
  mkdir -p "$dir/data"
  mariadb-install-db --no-defaults --user=root --datadir="$dir/data" \
    --auth-root-authentication-method=socket --skip-test-db >"$dir/install.log" 2>&1 || {
    cat "$dir/install.log" >&2
    return 1
  }
  external_db_run "$dir"
}

# Starts mariadbd on the data folder external_db_start made (the tests use it
# to restart a server they stopped); waits until it answers. Does nothing
# when the server answers already.
external_db_run() {
  local dir=$1
  EXTERNAL_DB_SOCKET=$dir/mysqld.sock
  if external_db_answers "$dir"; then
    return 0
  fi
  # setsid: a server started from a test must outlive the test's process group.
  setsid mariadbd --no-defaults --user=root --datadir="$dir/data" --socket="$EXTERNAL_DB_SOCKET" \
    --port="$EXTERNAL_DB_PORT" --bind-address=127.0.0.1 --pid-file="$dir/mysqld.pid" \
    --log-error="$dir/error.log" >/dev/null 2>&1 &
  local i
  for i in $(seq 1 300); do
    if external_db_answers "$dir"; then
      return 0
    fi
    sleep 0.1
  done
  cat "$dir/error.log" >&2
  return 1
}

# True when the server of DIR answers a ping (a stopped process does not).
external_db_answers() {
  local dir=$1
  [ -S "$dir/mysqld.sock" ] &&
    mariadb-admin --no-defaults --connect-timeout=5 --socket="$dir/mysqld.sock" -uroot ping \
      >/dev/null 2>&1
}

external_db_stop() {
  local dir=$1
  [ -S "$dir/mysqld.sock" ] || return 0
  mariadb-admin --no-defaults --socket="$dir/mysqld.sock" -uroot shutdown >/dev/null 2>&1 || true
  local i
  for i in $(seq 1 300); do
    [ -e "$dir/mysqld.pid" ] || return 0
    sleep 0.1
  done
}
