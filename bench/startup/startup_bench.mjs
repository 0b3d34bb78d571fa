// Start-up of the whole launcher, for both hosts: the time from starting the process to the
// first answered bridge call, and the launcher process's peak resident memory (VmHWM) at that
// moment. The headless host is set against a bare loopback host on the same HTTP library
// (bench_bare_host beside the launcher: cmake --build BUILD --target bench_bare_host), measured
// in the same run. Prints figures and never fails; a host that cannot run here is reported as
// such.
//
//   node bench/startup/startup_bench.mjs [LAUNCHER] [RUNS]     (default build/orvanix, 5 runs)
//
// The headless host's first answered call is the benchmark's own core_status, sent as soon as
// the address line appears (the bare host answers any POST); the desktop host's is the page's
// first call, seen through the test builds' answer trace (ORVANIX_TRACE_ANSWERS), on a virtual
// display with its own session bus.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';

const DEADLINE_MS = 30000;
const [launcher = 'build/orvanix', runsText = '5', session] = process.argv.slice(2);
const runs = Math.max(1, Number.parseInt(runsText, 10) || 5);

function peakMemoryKiB(pid) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmHWM:'));
  return Number.parseInt(line.split(/\s+/)[1], 10);
}

// The web engine's own processes, which the desktop host starts as its children. A thread or a
// process may end while it is read, so each file is read on its own.
function readOrNothing(file) {
  try {
    return readFileSync(file, 'utf8');
  } catch {
    return '';
  }
}

function childrenPeakMemoryKiB(pid) {
  let total = 0;
  let tasks = [];
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return 0;
  }
  for (const task of tasks) {
    const children = readOrNothing(`/proc/${pid}/task/${task}/children`).trim();
    for (const child of children ? children.split(' ') : []) {
      try {
        total += peakMemoryKiB(child) + childrenPeakMemoryKiB(child);
      } catch {
        // ended meanwhile
      }
    }
  }
  return total;
}

function withDeadline(promise, what) {
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} took longer than ${DEADLINE_MS} ms`)), DEADLINE_MS);
  });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

// A fresh home folder for each run unless one is given, which is kept.
function startLauncher(args, extraEnv, program = launcher, home = undefined) {
  const folder = home ?? mkdtempSync(path.join(tmpdir(), 'orvanix-bench-'));
  const started = performance.now();
  const child = spawn(program, args, {
    env: {
      ...process.env,
      HOME: folder, XDG_DATA_HOME: path.join(folder, 'data'), XDG_CACHE_HOME: path.join(folder, 'cache'),
      XDG_CONFIG_HOME: path.join(folder, 'config'), NO_AT_BRIDGE: '1', ...extraEnv,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const ended = new Promise((resolve) => child.once('exit', resolve));
  const stop = async () => {
    child.kill('SIGTERM');
    await ended;
    if (home === undefined) rmSync(folder, { recursive: true, force: true });
  };
  return { child, started, ended, stop };
}

function firstLine(stream, test) {
  return new Promise((resolve) => {
    const lines = createInterface({ input: stream });
    lines.on('line', (line) => {
      if (!test(line)) return;
      lines.close();
      resolve(line);
    });
  });
}

// A host that prints its address line and answers core_status over loopback HTTP.
async function loopbackRun(program, args, home) {
  const run = startLauncher(args, {}, program, home);
  try {
    const address = new URL(await withDeadline(
      Promise.race([firstLine(run.child.stdout, () => true), run.ended.then(() => { throw new Error('the launcher ended'); })]),
      'the address line'));
    const answered = await fetch(new URL('/ipc/core_status', address), {
      method: 'POST', headers: { 'X-Orvanix-Key': address.hash.slice('#key='.length) }, body: '{}',
    });
    if (answered.status !== 200) throw new Error(`core_status answered ${answered.status}`);
    return { ms: performance.now() - run.started, launcherKiB: peakMemoryKiB(run.child.pid) };
  } finally {
    await run.stop();
  }
}

const headlessRun = (home) => loopbackRun(launcher, ['--headless', '--port=0'], home);
const bareHost = path.join(path.dirname(launcher), 'bench_bare_host');
const bareRun = () => loopbackRun(bareHost, []);

async function desktopRun(program = launcher, extraEnv = {}) {
  const run = startLauncher([], { ORVANIX_TRACE_ANSWERS: '1', ...extraEnv }, program);
  try {
    await withDeadline(
      Promise.race([firstLine(run.child.stderr, (line) => line.startsWith('orvanix: answered ')),
                    run.ended.then(() => { throw new Error('the launcher ended'); })]),
      "the page's first call");
    return {
      ms: performance.now() - run.started,
      launcherKiB: peakMemoryKiB(run.child.pid),
      engineKiB: childrenPeakMemoryKiB(run.child.pid),
    };
  } finally {
    await run.stop();
  }
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// The medians of RUNS runs, printed as one line; nothing when the host could not run. Runs given
// as `results` were made already (paired with their floor's).
async function measure(name, once, floor, made = undefined) {
  const results = made ?? [];
  try {
    for (let i = 0; !made && i < runs; i++) results.push(await once());
  } catch (error) {
    console.log(`${name}: not measured: ${error.message}`);
    return undefined;
  }
  const ms = median(results.map((r) => r.ms));
  const launcherKiB = median(results.map((r) => r.launcherKiB));
  const line = [`${name}: first answered call ${ms.toFixed(0)} ms`,
                `VmHWM ${(launcherKiB / 1024).toFixed(1)} MiB`];
  if (results[0].engineKiB !== undefined) {
    line.push(`web engine processes VmHWM ${(median(results.map((r) => r.engineKiB)) / 1024).toFixed(1)} MiB`);
  }
  if (floor) {
    line.push(`${(ms / floor.ms).toFixed(2)} times the ${floor.name}'s time and ${(launcherKiB / floor.launcherKiB).toFixed(2)} times its memory`);
    if (floor.engineKiB && results[0].engineKiB !== undefined) {
      const engineKiB = median(results.map((r) => r.engineKiB));
      line.push(`web processes ${(engineKiB / floor.engineKiB).toFixed(2)} times its`);
    }
  }
  console.log(`${line.join(', ')} (median of ${runs} runs; each run ms: ${results.map((r) => r.ms.toFixed(0)).join(' ')})`);
  const engineKiB = results[0].engineKiB === undefined ? undefined : median(results.map((r) => r.engineKiB));
  return { name, ms, launcherKiB, engineKiB };
}

// The desktop host and the bare window in rounds, the order reversed from round to round, so a
// change of the machine's load falls on all alike. The launcher turns the web engine's DMA-BUF
// renderer off and runs its web process in the engine's sandbox, which the bare window as it
// stands does not: two more series give the bare window the first choice, then both, so the
// launcher's own cost is seen apart from them.
async function measureDesktopRounds() {
  const bareWindow = path.join(path.dirname(launcher), 'bench_bare_window');
  const rendererOff = { WEBKIT_DISABLE_DMABUF_RENDERER: '1' };
  const series = [
    { results: [], once: () => desktopRun(bareWindow) },
    { results: [], once: () => desktopRun(bareWindow, rendererOff) },
    { results: [], once: () => desktopRun(bareWindow, { ...rendererOff, BENCH_WEB_SANDBOX: '1' }) },
    { results: [], once: () => desktopRun() },
  ];
  try {
    for (let i = 0; i < runs; i++) {
      for (const one of i % 2 === 0 ? series : [...series].reverse()) one.results.push(await one.once());
    }
  } catch (error) {
    console.log(`desktop host against the bare window: not measured: ${error.message}`);
    return;
  }
  const [bare, bareOff, bareSandboxed, ours] = series.map((one) => one.results);
  const floor = await measure('bare window', undefined, undefined, bare);
  const floorOff = await measure('bare window, DMA-BUF renderer off', undefined, undefined, bareOff);
  const floorSandboxed = await measure('bare window, DMA-BUF renderer off, sandboxed', undefined,
                                       undefined, bareSandboxed);
  const desktop = await measure('desktop host', undefined, floor, ours);
  for (const other of [floorOff, floorSandboxed]) {
    console.log(`desktop host: ${(desktop.ms / other.ms).toFixed(2)} times the time of the ${other.name}`);
  }
}

if (session === '--desktop-session') {
  await measureDesktopRounds();
} else {
  // Interleaved would be fairer to a machine whose load changes, but each host's runs back to
  // back keep its files in the page cache alike for every run.
  const floor = await measure('bare loopback host', bareRun);
  // The very first start also creates the store; every later one finds it.
  await measure('headless host, first start', () => headlessRun(), floor);
  const home = mkdtempSync(path.join(tmpdir(), 'orvanix-bench-'));
  try {
    await headlessRun(home);
    await measure('headless host, later start', () => headlessRun(home), floor);
  } catch (error) {
    console.log(`headless host, later start: not measured: ${error.message}`);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
  // The desktop host on its own virtual display and session bus.
  const desktop = spawnSync('xvfb-run', ['-a', 'dbus-run-session', '--', process.execPath,
                                         process.argv[1], launcher, String(runs), '--desktop-session'],
                            { encoding: 'utf8' });
  if (desktop.error) console.log(`desktop host: not measured: ${desktop.error.message}`);
  else process.stdout.write(desktop.stdout);
}
