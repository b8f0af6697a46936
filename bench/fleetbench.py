#!/usr/bin/env python3
"""Starts a fleet of headless simulators and prints what it costs: the time until all answer
their control port and a host poll, the memory of each (PSS, from /proc/PID/smaps_rollup), and
the CPU all of them use while idle.

    bench/fleetbench.py --vorlak build/app/vorlak -n 100 --idle 10
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from vorlak_rig import Fleet  # noqa: E402


def pss_kib(pid):
    with open(f"/proc/{pid}/smaps_rollup", encoding="ascii") as rollup:
        for line in rollup:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    raise RuntimeError(f"no Pss line for process {pid}")


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vorlak", default=None, help="the program (default: $VORLAK or PATH)")
    parser.add_argument("-n", type=int, default=100, help="simulators (default 100)")
    parser.add_argument("--idle", type=float, default=10.0,
                        help="seconds the idle CPU is measured over (default 10)")
    args = parser.parse_args()

    began = time.monotonic()
    fleet = Fleet(args.n, args.vorlak)
    fleet.start()
    try:
        started = time.monotonic() - began
        hosts = [fleet.host(i) for i in range(args.n)]
        states = {host.poll().state for host in hosts}
        answered = time.monotonic() - began
        pids = [sim.process.pid for sim in fleet]
        time.sleep(1)  # the start's last work (font cache, first paint) is done
        pss = [pss_kib(pid) / 1024 for pid in pids]
        ticks = sum(cpu_ticks(pid) for pid in pids)
        start_cpu = ticks / os.sysconf("SC_CLK_TCK")
        time.sleep(args.idle)
        ticks = sum(cpu_ticks(pid) for pid in pids) - ticks
        idle_cpu = 100.0 * ticks / os.sysconf("SC_CLK_TCK") / args.idle
    finally:
        stopping = time.monotonic()
        codes = fleet.stop()
        stopped = time.monotonic() - stopping

    print(f"simulators:             {args.n} on {os.cpu_count()} cores")
    print(f"all control ports up:   {started:.2f} s after the launch")
    print(f"all answered a poll:    {answered:.2f} s after the launch (states: {sorted(states)})")
    print(f"CPU time of the starts:  {start_cpu:.2f} s in all, {start_cpu / args.n * 1000:.0f} ms each;"
          f" load average {os.getloadavg()[0]:.1f}")
    print(f"PSS per simulator:      mean {statistics.mean(pss):.1f} MiB, "
          f"min {min(pss):.1f}, max {max(pss):.1f}; all {sum(pss):.0f} MiB")
    print(f"idle CPU of all:        {idle_cpu:.2f} % of one core over {args.idle:g} s")
    print(f"stopped:                {stopped:.2f} s, exit statuses {sorted(set(codes))}")
    return 0 if set(codes) == {0} else 1


if __name__ == "__main__":
    sys.exit(main())
