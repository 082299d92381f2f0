#!/usr/bin/env python3
"""Start-up benchmark: from process start until the welcome page has finished
loading, Kelvane against a bare program with one WebKitGTK view on the same
page, alternating in the same run. The page reports its load event to
demo-service ("GET /loaded"); peak memory is the largest resident set of the
program and its engine processes together, sampled every 10 ms.

Usage: bench/startup.py [--rounds N] [--build build]   (needs a display; see bench/README.md)
"""
import argparse, os, signal, statistics, subprocess, tempfile, time


def descendants(pid):
    children = {}
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                with open(f'/proc/{entry}/stat') as f:
                    ppid = int(f.read().rsplit(')', 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def rss_kib(pid):
    try:
        with open(f'/proc/{pid}/status') as f:
            for line in f:
                if line.startswith('VmRSS:'):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run_once(cmd, cwd, env, log):
    seen = open(log).read().count('GET /loaded')
    start = time.monotonic()
    proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    peak = 0
    try:
        while time.monotonic() - start < 30:
            peak = max(peak, sum(rss_kib(p) for p in descendants(proc.pid)))
            if open(log).read().count('GET /loaded') > seen:
                elapsed = time.monotonic() - start
                return elapsed, peak
            time.sleep(0.01)
        raise RuntimeError(f'{cmd[0]} did not load the page within 30 s')
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def start_demo_service(bindir, work, log):
    """demo-service on a free port of 127.0.0.1 logging to `log`: (process, port)."""
    open(log, 'w').close()
    portfile = os.path.join(work, 'port')
    service = subprocess.Popen([f'{bindir}/demo-service', '--port', '0', '--port-file', portfile, '--log', log],
                               stdout=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(portfile) and open(portfile).read().strip():
            break
        time.sleep(0.05)
    return service, open(portfile).read().strip()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--rounds', type=int, default=9)
    parser.add_argument('--build', default='build')
    args = parser.parse_args()
    bindir = os.path.abspath(os.path.join(args.build, 'bin'))
    with tempfile.TemporaryDirectory(prefix='velora-bench-') as work:
        log = os.path.join(work, 'requests.log')
        service, port = start_demo_service(bindir, work, log)
        try:
            deploy = os.path.join(work, 'deploy.ini')
            with open(deploy, 'w') as f:
                f.write(f'[service]\nweb_host = 127.0.0.1:{port}\n[system]\nsystem_dir = {work}/system\n')
            env = dict(os.environ, VELORA_DEPLOY=deploy)
            url = f'http://127.0.0.1:{port}/slogin.html'
            programs = {'Kelvane': [f'{bindir}/Kelvane'], 'bare-view': [f'{bindir}/bare-view', url]}
            results = {name: [] for name in programs}
            run_once(programs['Kelvane'], work, env, log)  # warm the disk cache once for both
            for round_ in range(args.rounds):
                order = list(programs) if round_ % 2 == 0 else list(reversed(programs))
                for name in order:
                    results[name].append(run_once(programs[name], work, env, log))
        finally:
            service.terminate()
            service.wait()
    med = {n: (statistics.median(t for t, _ in r), statistics.median(m for _, m in r)) for n, r in results.items()}
    for name, (t, m) in med.items():
        print(f'{name:10s} start-up to page loaded: median {t * 1000:.0f} ms; peak memory (with engine processes): median {m / 1024:.0f} MiB')
    print(f'ratio Kelvane / bare-view: time {med["Kelvane"][0] / med["bare-view"][0]:.2f}, '
          f'memory {med["Kelvane"][1] / med["bare-view"][1]:.2f}  ({args.rounds} rounds)')


if __name__ == '__main__':
    main()
