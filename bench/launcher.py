#!/usr/bin/env python3
"""Launcher benchmark: what `velora` adds to a start, with the user's copy in place.

1. From process start until the welcome page has fired its load event (the page
   tells demo-service "GET /loaded"): `velora` from the unpacked package against
   the copy's Kelvane started directly, with the same settings and the same
   current folder, alternating in one run.
2. The launcher's own work, free of the browser's noise: a package whose
   "Kelvane" is a tiny program that exits at once, started through `velora` and
   directly, many times.

Usage: bench/launcher.py [--rounds N] [--build build]   (needs a display; see bench/README.md)
"""
import argparse, glob, os, shutil, statistics, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from startup import run_once, start_demo_service  # noqa: E402


def unpack(deb, root, deploy_text=None):
    subprocess.run(['dpkg-deb', '-x', deb, root], check=True)
    if deploy_text is not None:
        with open(os.path.join(root, 'etc/velora/deploy.ini'), 'w') as f:
            f.write(deploy_text)


def page_load(deb, bindir, work, rounds):
    log = os.path.join(work, 'requests.log')
    service, port = start_demo_service(bindir, work, log)
    try:
        root, home = os.path.join(work, 'root'), os.path.join(work, 'home')
        unpack(deb, root, f'[service]\nweb_host = 127.0.0.1:{port}\nmobile_host = 127.0.0.1:{port}\n')
        env = {k: v for k, v in os.environ.items() if not k.startswith('XDG_') and k != 'VELORA_DEPLOY'}
        env['HOME'] = home
        direct_env = dict(env, VELORA_DEPLOY=os.path.join(root, 'etc/velora/deploy.ini'))
        cwd = os.path.join(home, '.cache/velora')
        programs = {'velora': ([f'{root}/usr/bin/velora'], env),
                    'Kelvane': ([f'{home}/.local/share/velora/Kelvane'], direct_env)}
        run_once(programs['velora'][0], work, env, log)  # makes the copy and warms the disk cache
        results = {name: [] for name in programs}
        for round_ in range(rounds):
            order = list(programs) if round_ % 2 == 0 else list(reversed(programs))
            for name in order:
                cmd, e = programs[name]
                results[name].append(run_once(cmd, cwd, e, log)[0])
        return results
    finally:
        service.terminate()
        service.wait()


def launcher_only(deb, marker, work, runs):
    root, home = os.path.join(work, 'stub-root'), os.path.join(work, 'stub-home')
    unpack(deb, root)
    shutil.copy(marker, os.path.join(root, 'usr/lib/velora/Kelvane'))
    env = {k: v for k, v in os.environ.items() if not k.startswith('XDG_')}
    env['HOME'] = home
    programs = {'velora': f'{root}/usr/bin/velora', 'direct': f'{home}/.local/share/velora/Kelvane'}
    subprocess.run([programs['velora']], env=env, check=True)  # makes the copy
    results = {name: [] for name in programs}
    for i in range(runs):
        for name in (programs if i % 2 == 0 else reversed(list(programs))):
            start = time.perf_counter()
            subprocess.run([programs[name]], env=env, check=True)
            results[name].append(time.perf_counter() - start)
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--rounds', type=int, default=15)
    parser.add_argument('--build', default='build')
    parser.add_argument('--launcher-only', action='store_true', help='skip the page-load comparison')
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    debs = sorted(glob.glob(os.path.join(build, 'package', 'velora_*_amd64.deb')))
    if not debs:
        sys.exit('no package in build/package: run `cd build && cpack -G DEB -B package` first')
    marker = os.path.join(build, 'tests', 'ostrig_test_marker')
    with tempfile.TemporaryDirectory(prefix='velora-bench-') as work:
        pages = None if args.launcher_only else page_load(debs[-1], os.path.join(build, 'bin'), work, args.rounds)
        stub = launcher_only(debs[-1], marker, work, 200)
    if pages:
        med = {n: statistics.median(t) for n, t in pages.items()}
        print(f'start-up to page loaded, median of {args.rounds}: velora {med["velora"] * 1000:.0f} ms, '
              f'Kelvane directly {med["Kelvane"] * 1000:.0f} ms; launcher adds '
              f'{(med["velora"] - med["Kelvane"]) * 1000:+.0f} ms (ratio {med["velora"] / med["Kelvane"]:.3f})')
    smed = {n: statistics.median(t) for n, t in stub.items()}
    print(f'launcher alone, median of 200 starts of a program that exits at once: through velora '
          f'{smed["velora"] * 1000:.2f} ms, directly {smed["direct"] * 1000:.2f} ms; '
          f'launcher adds {(smed["velora"] - smed["direct"]) * 1000:.2f} ms')


if __name__ == '__main__':
    main()
