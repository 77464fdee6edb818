#!/usr/bin/env bash
# The whole product on one machine, without an account anywhere: starts the
# local stand-in of Velmora Cloud (tests/standin/service) and runs vx against
# it, step by step, as a person would type it. Everything lives in a
# temporary directory, HOME included, so the real ~/.kube/config,
# ~/.velmora-cloud and credential store are never touched.
#
#   scripts/demo.sh [build-dir]        (make demo builds and sets up first)
#   DEMO_KEYRING=keyctl scripts/demo.sh   the token in the kernel key ring instead of gnome-keyring
set -uo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
VX="$BUILD/bin/vx"
SERVICE_DIR="$ROOT/tests/standin/service"
LOGIN_DIR="$ROOT/tests/login"

if [ -t 1 ] && [ -z "${NO_COLOR:-}" ]; then
  BOLD=$'\e[1m' DIM=$'\e[2m' GREEN=$'\e[32m' RED=$'\e[31m' RESET=$'\e[0m'
else
  BOLD='' DIM='' GREEN='' RED='' RESET=''
fi

die() { echo "${RED}demo: $*${RESET}" >&2; exit 1; }

# --- what the demo needs ------------------------------------------------------
[ -x "$VX" ] || die "$VX is missing: run 'make demo' (or build first)"
for prog in python3 node chromium kubectl psql openssl; do
  command -v "$prog" >/dev/null || die "$prog is not installed: run 'make demo' (scripts/install-deps.sh)"
done
[ -d "$LOGIN_DIR/node_modules/playwright-core" ] || die "the browser driver is not installed: run scripts/setup-peers.sh"
missing="$(python3 -c "import sys; sys.path.insert(0, '$SERVICE_DIR'); import standin_service as s; print(', '.join(s.missing_pieces()))")" \
  || die "cannot load the stand-in service"
[ -z "$missing" ] || die "missing: $missing"

# --- a private world ------------------------------------------------------------
WORK="$(mktemp -d "${TMPDIR:-/tmp}/vx-demo.XXXXXX")"
chmod 700 "$WORK"
mkdir -p "$WORK/home" "$WORK/bin" "$WORK/worker"
ln -s "$VX" "$WORK/bin/vx"   # kubectl runs "vx kube credentials" from PATH
export HOME="$WORK/home" PATH="$WORK/bin:$PATH" NO_COLOR="${NO_COLOR:-}"
[ -n "$NO_COLOR" ] || unset NO_COLOR
# Nothing of the caller's own setup leaks in.
for v in $(compgen -e); do
  case "$v" in VX_*|VELMORA_*|KUBECONFIG|KUBERNETES_*|WORKER_TOKEN|POSTGRES_CONNECTION_STRING|RUNTIME|ALLOWED_COMMANDS|PG*|\
    http_proxy|https_proxy|HTTP_PROXY|HTTPS_PROXY|no_proxy|NO_PROXY|all_proxy|ALL_PROXY|BROWSER|DBUS_SESSION_BUS_ADDRESS)
    unset "$v" ;;
  esac
done

SERVICE_PID='' WORKER_PID='' BUS_PID='' LOGIN_PID='' KEYCTL_NAME=''
cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  [ -n "$LOGIN_PID" ] && kill "$LOGIN_PID" 2>/dev/null
  if [ -n "$WORKER_PID" ] && kill -0 "$WORKER_PID" 2>/dev/null; then
    kill -TERM "$WORKER_PID" 2>/dev/null; wait "$WORKER_PID" 2>/dev/null
  fi
  if [ -f "$WORK/chromium.pid" ]; then   # normally closed by the driver already
    local group t=0
    group="$(cat "$WORK/chromium.pid")"
    kill -TERM -- "-$group" 2>/dev/null
    # Chromium writes its profile while it exits: wait for the whole group to
    # end before the directory is removed, or it comes back afterwards.
    while kill -0 -- "-$group" 2>/dev/null && [ "$t" -lt 50 ]; do sleep 0.1; t=$((t + 1)); done
    kill -KILL -- "-$group" 2>/dev/null
  fi
  if [ -n "$KEYCTL_NAME" ]; then
    "$VX" logout >/dev/null 2>&1
  fi
  [ -n "$BUS_PID" ] && kill -TERM -- "-$BUS_PID" 2>/dev/null
  if [ -n "$SERVICE_PID" ] && kill -0 "$SERVICE_PID" 2>/dev/null; then
    kill -TERM "$SERVICE_PID" 2>/dev/null; wait "$SERVICE_PID" 2>/dev/null
  fi
  if [ "$rc" != 0 ]; then
    echo "${RED}demo failed (status $rc).${RESET}" >&2
    for f in "$WORK"/worker/worker.log "$WORK"/login.log "$WORK"/chromium.log "$WORK"/service/logs/*.log "$WORK"/service.out; do
      [ -s "$f" ] && { echo "--- ${f#"$WORK"/}" >&2; tail -n 30 "$f" >&2; }
    done
  fi
  rm -rf "$WORK"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- printing and timing ------------------------------------------------------
STEPS=() TIMES=()
now() { date +%s.%N; }
STEP_START=''
begin() { STEP_START="$(now)"; printf '\n%s==> %s%s\n' "$BOLD" "$1" "$RESET"; STEPS+=("$1"); }
end() { TIMES+=("$(python3 -c "print(f'{$(now) - $STEP_START:.1f}')")"); }
show() { printf '%s$ %s%s\n' "$GREEN" "$*" "$RESET"; }
note() { printf '%s# %s%s\n' "$DIM" "$*" "$RESET"; }
indent() { sed 's/^/    /'; }
# run <command...>: runs it without stdin, shows its output indented, stops the demo when it fails.
run() {
  "$@" </dev/null >"$WORK/step.out" 2>&1
  local rc=$?
  indent <"$WORK/step.out"
  [ "$rc" = 0 ] || die "$(basename "$1") ${2:-} ${3:-} failed (status $rc)"
}
wait_for() {  # wait_for <seconds> <what> <command...>
  local limit="$1" what="$2" t=0; shift 2
  until "$@"; do
    t=$((t + 1)); [ "$t" -le $((limit * 10)) ] || die "timed out waiting for $what"
    sleep 0.1
  done
}

printf '%svx demo%s — %s against a local stand-in of Velmora Cloud\n' "$BOLD" "$RESET" "$("$VX" --version 2>&1 | head -n1)"
note "temporary home: $HOME"

# --- 1. the stand-in service --------------------------------------------------
begin "Start the local stand-in service"
show "python3 tests/standin/service/standin_service.py --dir \$DEMO/service &"
python3 "$SERVICE_DIR/standin_service.py" --dir "$WORK/service" >"$WORK/service.out" 2>&1 &
SERVICE_PID=$!
service_ready() {
  grep -qs '^READY ' "$WORK/service.out" && return 0
  kill -0 "$SERVICE_PID" 2>/dev/null || die "the stand-in service ended: $(tail -n 5 "$WORK/service.out")"
  return 1
}
wait_for 120 "the stand-in service" service_ready
# shellcheck disable=SC1091
. "$WORK/service/env.sh"   # VX_API_URL, VX_AUTH_URL, VX_RELAY_URL, a fresh OAuth client secret
info() { python3 -c "import json,sys; print(json.load(open('$WORK/service/service.json'))[sys.argv[1]])" "$1"; }
note "identity provider  $VX_AUTH_URL"
note "cloud REST API     $VX_API_URL (certificates signed by a CA made just now)"
note "relay              $VX_RELAY_URL (WorkerService and go-libp2p peer)"
note "Postgres relay     $(info pg_relay_host):$(info pg_relay_port), Kubernetes relay via $(info kube_relay_proxy)"
note "targets            PostgreSQL database '$(info database)', Kubernetes API stand-in $(info kube_apiserver)"
end

# --- a credential store that needs no desktop ---------------------------------
# DEMO_KEYRING=secret-service or keyctl picks one; by default the first that works.
DEMO_KEYRING="${DEMO_KEYRING:-}"
if [ "$DEMO_KEYRING" != keyctl ] && command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
  setsid dbus-run-session -- sh -c 'printf %s "$DBUS_SESSION_BUS_ADDRESS" >"$1.tmp" && mv "$1.tmp" "$1"; exec sleep 100000' \
    sh "$WORK/bus" </dev/null >/dev/null 2>&1 &
  BUS_PID=$!
  wait_for 20 "a private session bus" test -s "$WORK/bus"
  export DBUS_SESSION_BUS_ADDRESS="$(cat "$WORK/bus")"
  head -c 24 /dev/urandom | base64 | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 \
    || die "gnome-keyring-daemon did not start"
  export VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS=secret-service
  STORE="gnome-keyring on a private session bus"
elif [ "$DEMO_KEYRING" != secret-service ] && command -v keyctl >/dev/null && keyctl show @u >/dev/null 2>&1; then
  KEYCTL_NAME="vx-demo-$(basename "$WORK")"
  export VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS=keyctl VELMORA_CLOUD_KEYRING_NAME="$KEYCTL_NAME"
  STORE="the kernel key ring, under a name of its own that is removed at the end"
else
  die "no headless credential store${DEMO_KEYRING:+ of kind $DEMO_KEYRING}: install gnome-keyring and dbus, or keyutils"
fi

# --- 2. sign in -----------------------------------------------------------------
begin "Sign in"
note "token store: $STORE"
note "the browser is a headless Chromium that signs in at the stand-in's login form"
show "vx login"
BROWSER="$LOGIN_DIR/browser.sh" VX_TEST_BROWSER_PROFILE="$WORK/chromium" \
  "$VX" login </dev/null >"$WORK/login.log" 2>&1 &
LOGIN_PID=$!
browser_opened() {  # vx login may stop first, e.g. when another sign-in holds its port
  grep -qs 'Opening your web browser' "$WORK/login.log" && return 0
  kill -0 "$LOGIN_PID" 2>/dev/null || { LOGIN_PID=''; die "vx login failed"; }
  return 1
}
wait_for 60 "vx login to open the browser" browser_opened
(cd "$LOGIN_DIR" && node drive.mjs "$WORK/chromium" demo-user) >"$WORK/browser.json" 2>"$WORK/browser.err" \
  || { cat "$WORK/browser.err" >&2; die "the browser did not sign in"; }
wait "$LOGIN_PID" || { cat "$WORK/login.log"; die "vx login failed"; }
LOGIN_PID=''
indent <"$WORK/login.log"
python3 -c "import json; d=json.loads(open('$WORK/browser.json').read().splitlines()[-1]); print('    (browser) ' + d['text'])"
end

begin "Current organization"
show "vx org current"
run "$VX" org current
end

# --- 3. the worker ----------------------------------------------------------------
begin "Run a worker with a database and a cluster"
PG_CONN="$(info postgres_connection_string)"
PG_CONN_NO_PW="$(printf %s "$PG_CONN" | sed 's/ password=[^ ]*//')"
PG_PORT="$(printf %s "$PG_CONN" | sed 's/.*port=\([0-9]*\).*/\1/')"
PG_PW="$(printf %s "$PG_CONN" | sed 's/.*password=\([^ ]*\).*/\1/')"
umask 077
printf '127.0.0.1:%s:*:postgres:%s\n' "$PG_PORT" "$PG_PW" >"$WORK/worker/pgpass"
umask 022
note "the worker reads the database password from a password file, the cluster from its own kubeconfig"
show "PGPASSFILE=\$DEMO/worker/pgpass KUBECONFIG=\$DEMO/worker/kubeconfig vx worker up \\
      --postgres \"shop=$PG_CONN_NO_PW\" \\
      --k8s-cluster-name $(info cluster) --k8s-runtime development --k8s-dev-cluster-to-proxy-to $(info cluster) &"
PGPASSFILE="$WORK/worker/pgpass" KUBECONFIG="$(info worker_kubeconfig)" \
  "$VX" worker up --postgres "shop=$PG_CONN_NO_PW" --k8s-cluster-name "$(info cluster)" \
  --k8s-runtime development --k8s-dev-cluster-to-proxy-to "$(info cluster)" \
  </dev/null >"$WORK/worker/worker.log" 2>&1 &
WORKER_PID=$!
worker_ready() {
  grep -qs 'started serving requests' "$WORK/worker/worker.log" && return 0
  kill -0 "$WORKER_PID" 2>/dev/null || die "vx worker up ended early"
  return 1
}
wait_for 90 "the worker to serve" worker_ready
indent <"$WORK/worker/worker.log"
end

begin "List workers"
show "vx worker list"
run "$VX" worker list
end

# --- 4. Postgres through the worker -----------------------------------------------
begin "Query the database through the worker"
show "vx pg databases list"
run "$VX" pg databases list
PG_HOST="$(info pg_relay_host)" PG_RELAY_PORT="$(info pg_relay_port)"
show "vx pg credentials --server-host $PG_HOST --server-port $PG_RELAY_PORT"
note "(the database prompt is answered with Enter)"
python3 "$SERVICE_DIR/answer_prompt.py" --answer 'Select a database=\r' -- \
  "$VX" pg credentials --server-host "$PG_HOST" --server-port "$PG_RELAY_PORT" </dev/null >"$WORK/pgcreds.log" 2>&1 \
  || { cat "$WORK/pgcreds.log"; die "vx pg credentials failed"; }
CONN="$(tr -d '\r' <"$WORK/pgcreds.log" | grep -o '"host=[^"]*"' | tail -n1 | tr -d '"')"
[ -n "$CONN" ] || { cat "$WORK/pgcreds.log"; die "no connection string from vx pg credentials"; }
printf '    "%s"\n' "$CONN"
show "psql \"\$CONN\" -c \"SELECT name, stock FROM products ORDER BY name\""
run psql "$CONN" -X -c "SELECT name, stock FROM products ORDER BY name"
end

# --- 5. Kubernetes through the worker ----------------------------------------------
begin "Reach the cluster through the worker"
SERVER_ADDRESS="$(info kube_server_address)"
note "a fresh home has no kubeconfig yet: vx says so and writes a new one"
show "vx kube config update --server-address $SERVER_ADDRESS"
run "$VX" kube config update --server-address "$SERVER_ADDRESS"
PROXY="$(info kube_relay_proxy)"
note "no DNS name points at the stand-in's Kubernetes relay, so kubectl reaches it through its local proxy port"
show "HTTPS_PROXY=$PROXY kubectl --context vx:$(info cluster):Admin get namespaces"
HTTPS_PROXY="$PROXY" run kubectl --context "vx:$(info cluster):Admin" get namespaces
end

# --- 6. shutdown --------------------------------------------------------------------
begin "Shut down"
show "kill %worker   # vx worker up runs until stopped"
kill -TERM "$WORKER_PID" 2>/dev/null; wait "$WORKER_PID" 2>/dev/null; WORKER_PID=''
note "stopping the stand-in service and removing $WORK"
if [ -n "$KEYCTL_NAME" ]; then "$VX" logout >/dev/null 2>&1; KEYCTL_NAME=''; fi
kill -TERM "$SERVICE_PID" 2>/dev/null; wait "$SERVICE_PID" 2>/dev/null; SERVICE_PID=''
end

printf '\n%sSummary%s\n' "$BOLD" "$RESET"
total=0
for i in "${!STEPS[@]}"; do
  printf '  %-48s %6ss\n' "${STEPS[$i]}" "${TIMES[$i]}"
done
printf '  %-48s %6ss\n' "total" "$(python3 -c "print(f'{sum(map(float, \"${TIMES[*]}\".split())):.1f}')")"
printf '%sAll steps passed; the temporary home %s is gone, nothing else was touched.%s\n' "$GREEN" "$WORK" "$RESET"
