#!/bin/bash
# Runs a command with a one-node Slurm cluster on this machine: munged with a
# key of its own, slurmctld and slurmd on free loopback ports, everything
# (configuration, state, logs, socket) in WORK. The cluster is stopped again
# however the command ends; each daemon also runs under timeout(1), so even
# a killed driver leaves nothing running for long.
#
# usage: with_slurm.sh WORK COMMAND [ARGS...]   (as root; exit 77 skips)
set -u

work=$1
shift
limit=900  # seconds any daemon may live

if [ "$(id -u)" != 0 ]; then
    echo "skipped: a Slurm cluster on this machine needs root"
    exit 77
fi
for tool in mungekey munged slurmctld slurmd sbatch scontrol scancel squeue sinfo python3; do
    if ! command -v "$tool" > /dev/null; then
        echo "skipped: $tool is not installed (scripts/install-deps.sh installs it)"
        exit 77
    fi
done

rm -rf -- "$work"
mkdir -p -- "$work/state" "$work/spool" "$work/log" || exit 1
# A Unix socket's path has to fit in 108 bytes.
sockets=$work
if [ ${#work} -gt 80 ]; then sockets=$(mktemp -d) || exit 1; fi

pids=()     # the daemons, in the order they started
command=""  # the command under test
stop() {
    if [ -n "$command" ]; then
        kill "$command" 2> /dev/null
        wait "$command" 2> /dev/null
    fi
    if [ -n "${SLURM_CONF-}" ] && [ ${#pids[@]} -ge 3 ]; then
        # Jobs first, so no job's processes outlive their slurmd: cancelled
        # jobs are killed within KillWait.
        jobs=$(timeout 5 squeue -h -o %A 2> /dev/null)
        if [ -n "$jobs" ]; then
            timeout 5 scancel --quiet $jobs 2> /dev/null
            for _ in $(seq 100); do
                [ -z "$(timeout 5 squeue -h -o %A 2> /dev/null)" ] && break
                sleep 0.1
            done
        fi
    fi
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2> /dev/null; done
    for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null; done
    if [ "$sockets" != "$work" ]; then rm -rf -- "$sockets"; fi
}
trap stop EXIT
trap 'exit 1' INT TERM HUP

ports=$(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(" ".join(str(x.getsockname()[1]) for x in s))') || exit 1
read -r ctld_port slurmd_port <<< "$ports"

mungekey --create --keyfile="$work/munge.key" || exit 1
timeout "$limit" munged --foreground --force --socket="$sockets/munge.socket" \
    --key-file="$work/munge.key" --pid-file="$work/munged.pid" \
    --seed-file="$work/munge.seed" --log-file="$work/log/munged.log" \
    > "$work/log/munged.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ -S "$sockets/munge.socket" ] && break
    sleep 0.1
done

export SLURM_CONF=$work/slurm.conf
cat > "$SLURM_CONF" << CONF
ClusterName=quorveltest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$sockets/munge.socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
SchedulerParameters=sched_interval=1
MinJobAge=600
KillWait=2
ReturnToService=2
# Two CPUs whatever the machine has, as the tests size their jobs against it
# (a task asking for three fits no node); config_overrides lets slurmd take it.
SlurmdParameters=config_overrides
NodeName=localhost NodeAddr=127.0.0.1 CPUs=2 RealMemory=2048 State=UNKNOWN
PartitionName=test Nodes=localhost Default=YES MaxTime=INFINITE State=UP
CONF

timeout "$limit" slurmctld -D -i -f "$SLURM_CONF" > "$work/log/slurmctld.out" 2>&1 &
pids+=($!)
timeout "$limit" slurmd -D -N localhost -f "$SLURM_CONF" > "$work/log/slurmd.out" 2>&1 &
pids+=($!)
for _ in $(seq 300); do
    [ "$(sinfo -h -o %t 2> /dev/null)" = idle ] && break
    sleep 0.1
done
if [ "$(sinfo -h -o %t 2> /dev/null)" != idle ]; then
    echo "the one-node cluster did not come up; its logs:"
    tail -n 20 "$work"/log/*
    exit 1
fi

# In the background, so a signal to this script stops everything at once.
timeout --kill-after=10 "$((limit - 60))" "$@" &
command=$!
wait "$command"
status=$?
command=""
if [ "$status" != 0 ]; then
    echo "--- slurmctld log (end) ---"
    tail -n 30 "$work/log/slurmctld.log"
fi
exit "$status"
