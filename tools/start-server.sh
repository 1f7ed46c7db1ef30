#!/usr/bin/env bash
# Starts the whole Quorvane server on this machine with lighttpd in front,
# on a default configuration in ./run/ (used as QUORVANE_ROOT), and prints a
# curl line that sends it a request. Stays in the foreground; Ctrl-C, or
# "tools/start-server.sh stop" from another shell, ends every process it
# started (and only those).
#
#   tools/start-server.sh          build, configure, start
#   tools/start-server.sh stop     stop a running instance
#
# QUORVANE_HTTP_PORT picks the web server's port (default 8080);
# QUORVANE_ADD_SIGNATURE=true (or false) makes the server sign envelopes (or
# not). Both are applied to ./run/quorvane/etc/server.conf on every start;
# everything else in that file is kept as it is. QUORVANE_RUN_DIR and
# QUORVANE_BUILD_DIR put the run folder and the build elsewhere (the tests
# use them; a build dir given that way is used as it is, not rebuilt).
# Started as root, the script runs lighttpd, and so entryGate, as the web
# server's user, QUORVANE_CGI_USER (default www-data), never as root: that
# user must be able to enter the run folder. QUORVANE_SPOOL_GROUP names the
# group that shares the spool folder with it (default: that user's group;
# started as another user, lighttpd runs as that user, and the default is
# that user's group).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
run="${QUORVANE_RUN_DIR:-$top/run}"
build="${QUORVANE_BUILD_DIR:-$top/build/run}"
pidfile="$run/pids"
http_port="${QUORVANE_HTTP_PORT:-8080}"

say() { printf '%s\n' "$*"; }

alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

stop_all() {
  [ -f "$pidfile" ] || return 0
  local pids=() line
  while read -r line; do pids+=("$line"); done < <(tac "$pidfile")
  for p in "${pids[@]}"; do
    # Only our own children: the pid must still run the program we started.
    local pid=${p%% *} exe=${p#* }
    if alive "$pid" && [ "$(readlink -f "/proc/$pid/exe" 2>/dev/null)" = "$exe" ]; then
      kill -TERM "$pid" 2>/dev/null || true
    fi
  done
  for p in "${pids[@]}"; do
    local pid=${p%% *} exe=${p#* } i
    for i in $(seq 1 30); do
      alive "$pid" || break
      sleep 0.1
    done
    if alive "$pid" && [ "$(readlink -f "/proc/$pid/exe" 2>/dev/null)" = "$exe" ]; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
  rm -f "$pidfile"
}

if [ "${1:-}" = "stop" ]; then
  stop_all
  say "Quorvane stopped."
  exit 0
fi
if [ $# -gt 0 ]; then
  say "usage: $0 [stop]" >&2
  exit 2
fi

if [ -f "$pidfile" ]; then
  while read -r pid exe; do
    if alive "$pid" && [ "$(readlink -f "/proc/$pid/exe" 2>/dev/null)" = "$exe" ]; then
      say "Quorvane is already running (pid $pid); run: $0 stop" >&2
      exit 1
    fi
  done < "$pidfile"
  rm -f "$pidfile"
fi

# What running needs, when tools/install-deps.sh has not been run.
if ! command -v lighttpd >/dev/null || ! command -v curl >/dev/null ||
   ! command -v cmake >/dev/null || ! command -v openssl >/dev/null ||
   ! command -v xmlstarlet >/dev/null; then
  bash "$top/tools/install-deps.sh"
fi
lighttpd_bin=$(command -v lighttpd || echo /usr/sbin/lighttpd)

# entryGate handles what anyone posts: started as root, the web server runs
# as the web server's user, as in an installation.
as_cgi_user=()
cgi_group=$(id -gn)
if [ "$(id -u)" = 0 ]; then
  cgi_user="${QUORVANE_CGI_USER:-www-data}"
  if ! id -u "$cgi_user" >/dev/null 2>&1; then
    say "error: there is no user $cgi_user to run the web server as;" \
        "set QUORVANE_CGI_USER to the web server's user" >&2
    exit 1
  fi
  as_cgi_user=(setpriv --reuid="$(id -u "$cgi_user")" --regid="$(id -g "$cgi_user")"
               --init-groups --)
  cgi_group=$(id -gn "$cgi_user")
fi
# cgi_can TEST PATH: whether the web server's user passes test(1) on PATH.
cgi_can() { "${as_cgi_user[@]}" test "$1" "$2" 2>/dev/null; }

if [ -n "${QUORVANE_BUILD_DIR:-}" ]; then
  say "Using the build in $build"
else
  say "Building in $build ..."
  mkdir -p "$build"
  if ! cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build/configure.log" 2>&1; then
    tail -n 30 "$build/configure.log" >&2
    say "error: cmake could not configure the build (see $build/configure.log)" >&2
    exit 1
  fi
  if ! cmake --build "$build" -j "$(nproc)" -- -k >"$build/build.log" 2>&1; then
    say "warning: parts of the build failed (see $build/build.log); starting what was built" >&2
  fi
fi

# find_program NAME: the built program of that name, or nothing.
find_program() {
  find "$build" -name CMakeFiles -prune -o -type f -name "$1" -perm -u+x -print -quit
}

export QUORVANE_ROOT="$run"
etc="$run/quorvane/etc/"
var="$run/Quorvane/var/"
mkdir -p "$etc/ssml" "$etc/keys" "$var/log" "$var/spool" "$var/table" "$var/run" \
         "$var/ipc" "$run/http/htdocs" "$run/http/upload" "$run/console"
chmod 700 "$etc/keys"
# The spool holds every request and answer: shared with the web server's
# CGI program through the folder's group (set-group-id, so every spool
# file gets it; the files are 0660) and closed to everyone else.
chgrp "${QUORVANE_SPOOL_GROUP:-$cgi_group}" "$var/spool"
chmod 2770 "$var/spool"
# lighttpd writes its error log (entryGate's lines too), pid file and
# uploads there.
if [ ${#as_cgi_user[@]} -gt 0 ]; then chown -R "$cgi_user:" "$run/http"; fi

# fill FILE: the template on stdin with this installation's values.
fill() {
  local echo_service slow_service
  echo_service=$(find_program echoService)
  slow_service=$(find_program slowService)
  sed -e "s|@VAR@|$var|g" -e "s|@ETC@|$etc|g" -e "s|@HTTP_PORT@|$http_port|g" \
      -e "s|@ADD_SIGNATURE@|${QUORVANE_ADD_SIGNATURE:-false}|g" \
      -e "s|@ECHO_SERVICE@|$echo_service|g" -e "s|@SLOW_SERVICE@|$slow_service|g"
}

case "${QUORVANE_ADD_SIGNATURE:-}" in
  ""|true|false) ;;
  *) say "error: QUORVANE_ADD_SIGNATURE must be true or false" >&2; exit 2 ;;
esac
if [ ! -f "$etc/server.conf" ]; then
  fill < "$top/examples/config/server.conf.in" > "$etc/server.conf"
  say "Wrote $etc""server.conf"
else
  # What this start was asked for wins over the kept file: the port the
  # web server listens on is the one the server names in its own URLs.
  conf_set() {  # conf_set PATH PARENT NAME VALUE
    if xmlstarlet sel -t -c "$1" "$etc/server.conf" >/dev/null 2>&1; then
      xmlstarlet ed -L -u "$1" -v "$4" "$etc/server.conf"
    else
      xmlstarlet ed -L -s "$2" -t elem -n "$3" -v "$4" "$etc/server.conf"
    fi
  }
  conf_set /server_conf/backward/port /server_conf/backward port "$http_port"
  if [ -n "${QUORVANE_ADD_SIGNATURE:-}" ]; then
    conf_set /server_conf/add_signature /server_conf add_signature "$QUORVANE_ADD_SIGNATURE"
  fi
  say "Using $etc""server.conf (port $http_port, add_signature" \
      "$(xmlstarlet sel -t -v /server_conf/add_signature "$etc/server.conf" 2>/dev/null || echo false))"
fi
# The example services' descriptions follow the build, so they are rewritten.
for t in "$top"/examples/config/ssml/*.ssml.in; do
  [ -e "$t" ] || continue
  fill < "$t" > "$etc/ssml/$(basename "${t%.in}")"
done
if [ ! -f "$etc/keys/privKey.pem" ]; then
  (umask 077
   openssl genrsa -traditional -out "$etc/keys/privKey.pem" 2048 2>/dev/null
   openssl rsa -in "$etc/keys/privKey.pem" -RSAPublicKey_out \
     -out "$etc/keys/pubKey.pem" 2>/dev/null)
  say "Wrote a key pair into $etc""keys/"
fi

# What the web server's user needs: server.conf and the spool (and the
# program, below).
if ! cgi_can -r "${etc}server.conf" || ! cgi_can -w "${var}spool"; then
  say "error: the web server's user (${cgi_user:-$(id -un)}) cannot read ${etc}server.conf" \
      "or write ${var}spool; check that it may enter every folder above $run" \
      "(chmod o+x, or a QUORVANE_RUN_DIR elsewhere) and that it is in the spool's" \
      "group (QUORVANE_SPOOL_GROUP, now $(stat -c %G "${var}spool"))" >&2
  exit 1
fi

listening() {  # listening PORT
  ss -Hltn "sport = :$1" 2>/dev/null | grep -q .
}

# A closed terminal (SIGHUP) ends everything as Ctrl-C does; lighttpd would
# outlive it otherwise and the next start would be refused. The terminal
# may be gone, so the messages may fail; the stopping must not.
on_signal() {
  trap '' HUP PIPE
  say "" 2>/dev/null || true
  say "Stopping ..." 2>/dev/null || true
  stop_all
  say "Quorvane stopped." 2>/dev/null || true
  exit 0
}
trap on_signal INT TERM HUP

: > "$pidfile"
started=()
# start NAME PORT ARGS...: starts the program when the build has it and
# waits until it listens.
start() {
  local name=$1 port=$2 bin pid i
  shift 2
  bin=$(find_program "$name")
  if [ -z "$bin" ]; then
    say "  $name: not built, skipped"
    return 0
  fi
  if listening "$port"; then
    say "error: port $port is in use; is another server running?" >&2
    stop_all
    exit 1
  fi
  "$bin" "$@" >"$run/console/$name-$port.out" 2>&1 </dev/null &
  pid=$!
  echo "$pid $(readlink -f "$bin")" >> "$pidfile"
  for i in $(seq 1 600); do
    listening "$port" && break
    if ! alive "$pid"; then
      say "error: $name ended at once; see $run/console/$name-$port.out and $var""log/" >&2
      stop_all
      exit 1
    fi
    sleep 0.05
  done
  started+=("$name:$port")
  say "  $name listening on $port (pid $pid)"
}

say "Starting the server processes ..."
# Each program gets the default log path of its log name as first argument,
# as a service launcher starts it; the outside programs (id source, queues)
# write their log there, the server programs ask settingsKeeper instead.
log="${var}log/"
start serialKeeper 7107 "${log}serialKeeper"
start settingsKeeper 7109 "${log}settingsKeeper"
start catalogKeeper 7108 "${log}catalogKeeper"
start backlogKeeper 7111 "${log}backlogKeeper_req"
start backlogKeeper 7110 "${log}backlogKeeper_fwd" 1
start replyStore 7112 "${log}replyStore"
start expiryWatch 7113 "${log}expiryWatch"
start relayHub 7106 "${log}relayHub"
start callHub 7102 "${log}callHub_sync" 0
start callHub 7103 "${log}callHub_async" 1
start frontHub 7101 "${log}frontHub"

entry_gate=$(find_program entryGate)
if [ -z "$entry_gate" ]; then
  say "error: entryGate was not built; see $build/build.log" >&2
  stop_all
  exit 1
fi
if ! cgi_can -x "$entry_gate"; then
  # A build tree the web server's user cannot enter (a checkout below
  # /root): it runs a copy of the program from the run folder.
  mkdir -p "$run/cgi-bin"
  install -m 0755 "$entry_gate" "$run/cgi-bin/entryGate"
  entry_gate="$run/cgi-bin/entryGate"
fi
lighttpd_conf="$top/examples/config/lighttpd.conf"
if ! cgi_can -r "$lighttpd_conf"; then
  # lighttpd reads its configuration as that user too.
  install -m 0644 "$lighttpd_conf" "$run/http/lighttpd.conf"
  lighttpd_conf="$run/http/lighttpd.conf"
fi
QUORVANE_HTTP_DIR="$run/http" QUORVANE_HTTP_PORT="$http_port" \
QUORVANE_ENTRYGATE="$entry_gate" \
  "${as_cgi_user[@]}" "$lighttpd_bin" -D -f "$lighttpd_conf" \
  >"$run/console/lighttpd.out" 2>&1 </dev/null &
pid=$!
echo "$pid $(readlink -f "$lighttpd_bin")" >> "$pidfile"
for i in $(seq 1 100); do
  listening "$http_port" && break
  if ! alive "$pid"; then
    say "error: lighttpd did not start; see $run/console/lighttpd.out and $run/http/error.log" >&2
    stop_all
    exit 1
  fi
  sleep 0.05
done
say "  lighttpd listening on 127.0.0.1:$http_port (pid $pid)"

say ""
say "Quorvane is running (configuration and logs in $run)."
say "Send it a request:"
say ""
say "  curl -s -H 'Content-Type: text/xml; charset=UTF-8' --data-binary @$top/examples/config/echo-request.xml http://127.0.0.1:$http_port/cgi-bin/entryGate"
say ""
say "Stop it with Ctrl-C or: $0 stop"

# Wait until stopped; a process that ends by itself is reported once.
declare -A reported=()
while [ -s "$pidfile" ]; do
  while read -r pid exe; do
    if [ -z "${reported[$pid]:-}" ] && ! alive "$pid"; then
      say "warning: $(basename "$exe") (pid $pid) has ended" >&2
      reported[$pid]=1
    fi
  done < "$pidfile" 2>/dev/null || true
  sleep 1 &
  wait $! || true
done
say "Quorvane stopped."
