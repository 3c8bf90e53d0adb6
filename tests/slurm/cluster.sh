#!/usr/bin/env bash
# A private single-node Slurm cluster for tests, kept entirely in one folder.
#
#   cluster.sh start DIR [OWNER_PID]   configure and start munged, slurmctld and
#                                      slurmd; return once the node is idle
#   cluster.sh stop DIR                cancel its jobs, stop its processes
#   cluster.sh env DIR                 print the client settings (for eval)
#
# Clients reach the cluster through SLURM_CONF=DIR/slurm.conf, which also
# names the munge socket. Every process is stopped by the process id it was
# started with or, for job steps and their children, by finding SLURM_CONF
# of this cluster in its environment; nothing is killed by name. With
# OWNER_PID, a watchdog stops the cluster when that process ends (a test
# that crashed).
#
# Exit status: 0 done, 77 the cluster cannot run here (message says why),
# 1 any other failure (the daemons' logs are printed).
set -euo pipefail

readonly START_TIMEOUT=${FECASCADE_SLURM_START_TIMEOUT:-60}
readonly STOP_TIMEOUT=${FECASCADE_SLURM_STOP_TIMEOUT:-30}
readonly HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# This script's own commands must not carry a cluster's marker (see
# cluster_pids); each command that needs a cluster is given its SLURM_CONF.
unset SLURM_CONF

die() { echo "cluster.sh: $*" >&2; exit 1; }
cannot_run() { echo "cluster.sh: $*" >&2; exit 77; }

# --- ports ----------------------------------------------------------------

# True if a TCP socket (any state, IPv4 or IPv6) uses local port $1.
port_in_use() {
  local hex tables=() t
  hex=$(printf '%04X' "$1")
  for t in /proc/net/tcp /proc/net/tcp6; do [ -r "$t" ] && tables+=("$t"); done
  awk -v p=":$hex" 'FNR > 1 && substr($2, length($2) - 4) == p { f = 1 } END { exit !f }' "${tables[@]}"
}

# A port below the kernel's ephemeral range that nothing uses now. Two
# clusters starting together may still pick the same one: start retries.
free_port() {
  local p
  for _ in $(seq 200); do
    p=$((20000 + RANDOM % 12000))
    port_in_use "$p" || { echo "$p"; return; }
  done
  die "no free TCP port found"
}

# --- configuration --------------------------------------------------------

write_config() {
  local dir=$1 ctld_port=$2 slurmd_port=$3 host node
  host=$(hostname -s)
  # The node as slurmd itself sees it (CPUs, sockets, cores, memory), so
  # that it registers without being drained for a mismatch.
  node=$(slurmd -C | head -n 1 | sed 's/^NodeName=[^ ]*//') || die "slurmd -C failed"
  [ -n "$node" ] || die "slurmd -C printed no node"
  cat >"$dir/slurm.conf" <<CONF
ClusterName=fecascadetest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
CommunicationParameters=NoInAddrAny
SlurmUser=$(id -un)
SlurmdUser=$(id -un)
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munge.socket.2,cred_expire=5
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/run/slurmctld.pid
SlurmdPidFile=$dir/run/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
SchedulerParameters=bf_interval=1,sched_interval=1
MailProg=/bin/true
ReturnToService=2
MinJobAge=300
KillWait=5
InactiveLimit=0
SlurmctldTimeout=30
SlurmdTimeout=30
NodeName=$host NodeAddr=127.0.0.1$node State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP
CONF
}

# --- processes ------------------------------------------------------------

# Starts "$@" detached from the caller (own session, no terminal, output to
# log file $2 is the daemon's own) and records its pid under name $1.
launch() {
  local dir=$1 name=$2; shift 2
  SLURM_CONF=$dir/slurm.conf setsid "$@" </dev/null >>"$dir/log/$name.out" 2>&1 &
  echo "$name $!" >>"$dir/run/pids"
}

pid_of() { awk -v n="$2" '$1 == n { print $2 }' "$1/run/pids" 2>/dev/null | tail -n 1; }

alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

# Processes (other than this script) whose environment holds this cluster's
# SLURM_CONF: job steps, the jobs' processes and the daemons themselves.
cluster_pids() {
  local marker="SLURM_CONF=$1/slurm.conf" env_file pid
  for env_file in /proc/[0-9]*/environ; do
    pid=${env_file#/proc/}; pid=${pid%/environ}
    [ "$pid" = $$ ] || [ "$pid" = "$BASHPID" ] && continue
    { tr '\0' '\n' <"$env_file" | grep -qxF "$marker" && echo "$pid"; } 2>/dev/null
  done
  return 0
}

wait_gone() {
  local deadline=$((SECONDS + $1)); shift
  while [ $SECONDS -lt $deadline ]; do
    local any=
    for p in "$@"; do alive "$p" && any=1; done
    [ -z "$any" ] && return 0
    sleep 0.2
  done
  return 1
}

print_logs() {
  local f
  for f in "$1"/log/*; do
    [ -s "$f" ] || continue
    echo "--- $f (last 30 lines)" >&2
    tail -n 30 "$f" >&2
  done
}

# --- start / stop ---------------------------------------------------------

start_once() {
  local dir=$1 ctld_port slurmd_port
  ctld_port=$(free_port)
  slurmd_port=$(free_port)
  [ "$slurmd_port" != "$ctld_port" ] || slurmd_port=$(free_port)
  write_config "$dir" "$ctld_port" "$slurmd_port"
  launch "$dir" munged munged --foreground --force \
    --socket="$dir/munge/munge.socket.2" --key-file="$dir/munge/munge.key" \
    --pid-file="$dir/run/munged.pid" --seed-file="$dir/munge/munged.seed" \
    --log-file="$dir/log/munged.log"
  local deadline=$((SECONDS + START_TIMEOUT))
  until [ -S "$dir/munge/munge.socket.2" ]; do
    alive "$(pid_of "$dir" munged)" || return 1
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
  launch "$dir" slurmctld slurmctld -D -i -f "$dir/slurm.conf"
  launch "$dir" slurmd slurmd -D -f "$dir/slurm.conf"
  while [ $SECONDS -lt $deadline ]; do
    for name in munged slurmctld slurmd; do
      alive "$(pid_of "$dir" "$name")" || { echo "cluster.sh: $name ended during start" >&2; return 1; }
    done
    [ "$(SLURM_CONF=$dir/slurm.conf sinfo -h -N -o %T 2>/dev/null)" = idle ] && return 0
    sleep 0.2
  done
  echo "cluster.sh: the node was not idle after ${START_TIMEOUT}s" >&2
  return 1
}

start() {
  local dir=$1 owner=${2:-}
  [ "$(id -u)" = 0 ] || cannot_run "needs root (slurmd starts jobs as their user)"
  local cmd
  for cmd in munged slurmctld slurmd sbatch squeue scontrol sinfo; do
    command -v "$cmd" >/dev/null || cannot_run "$cmd not found (apt-get install slurm-wlm munge)"
  done
  [[ $dir == /* ]] || dir=$PWD/$dir
  # slurm.conf has no quoting: its paths must not hold blanks or '#'.
  case $dir in
    *[!A-Za-z0-9_./+-]*) die "$dir: the cluster folder's path may hold only letters, digits and _ . / + -" ;;
  esac
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  [ ! -e "$dir/run/pids" ] || die "$dir already holds a cluster"
  mkdir -p "$dir"/{log,run,state,spool}
  mkdir -m 0755 -p "$dir/munge"
  dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
  chmod 0400 "$dir/munge/munge.key"
  local attempt
  for attempt in 1 2 3 4 5; do
    if start_once "$dir"; then
      [ -z "$owner" ] || start_watchdog "$dir" "$owner"
      return 0
    fi
    if grep -qs 'Address already in use' "$dir"/log/*; then
      stop "$dir" >/dev/null 2>&1 || true
      rm -f "$dir"/log/* "$dir/run/pids" "$dir/munge/munge.socket.2"*
      continue
    fi
    break
  done
  print_logs "$dir"
  stop "$dir" || true
  exit 1
}

# Stops the cluster once process $2 has ended; the start time from
# /proc/PID/stat tells the owner from a later process with its pid.
start_watchdog() {
  local dir=$1 owner=$2 born
  born=$(start_time "$owner") || die "no process $owner"
  setsid bash -c '
    while [ "$(bash "$1" start-time "$2" 2>/dev/null)" = "$3" ]; do sleep 1; done
    exec bash "$1" stop "$4"' watchdog "$HERE/cluster.sh" "$owner" "$born" "$dir" \
    </dev/null >>"$dir/log/watchdog.out" 2>&1 &
  echo "watchdog $!" >>"$dir/run/pids"
}

start_time() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  set -- $stat
  echo "${20}"
}

stop() {
  local dir=$1
  [ -f "$dir/slurm.conf" ] || die "$dir holds no cluster"
  dir=$(cd "$dir" && pwd)
  local conf=$dir/slurm.conf
  # Jobs first, while slurmd can still end their steps cleanly.
  local ctld
  ctld=$(pid_of "$dir" slurmctld)
  if alive "$ctld"; then
    local jobs
    jobs=$(SLURM_CONF=$conf squeue -h -o %A 2>/dev/null || true)
    if [ -n "$jobs" ]; then
      SLURM_CONF=$conf scancel $jobs 2>/dev/null || true
      local deadline=$((SECONDS + STOP_TIMEOUT))
      while [ -n "$(SLURM_CONF=$conf squeue -h -o %A 2>/dev/null)" ] && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
    fi
  fi
  local name pids=()
  for name in watchdog slurmd slurmctld munged; do
    local p
    p=$(pid_of "$dir" "$name")
    [ "$p" = $$ ] && continue
    if alive "$p"; then kill -TERM "$p" 2>/dev/null || true; pids+=("$p"); fi
  done
  wait_gone 10 "${pids[@]}" || for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  # Whatever is left of the jobs and their steps.
  local left
  left=$(cluster_pids "$dir")
  if [ -n "$left" ]; then
    kill -KILL $left 2>/dev/null || true
    wait_gone 5 $left || die "processes left: $left"
  fi
  rm -f "$dir/run/pids"
}

env_of() {
  local dir
  dir=$(cd "$1" && pwd)
  printf 'export SLURM_CONF=%q\n' "$dir/slurm.conf"
}

case "${1:-}" in
  start) [ $# -ge 2 ] || die "usage: cluster.sh start DIR [OWNER_PID]"; start "$2" "${3:-}" ;;
  stop) [ $# -eq 2 ] || die "usage: cluster.sh stop DIR"; stop "$2" ;;
  env) [ $# -eq 2 ] || die "usage: cluster.sh env DIR"; env_of "$2" ;;
  start-time) start_time "$2" ;;
  *) die "usage: cluster.sh start DIR [OWNER_PID] | stop DIR | env DIR" ;;
esac
