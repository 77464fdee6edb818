// Connects a browser driver to the headless Chromium that browser.sh started
// with <profile> as its profile directory. Shared by the sign-in drivers
// (tests/login/drive.mjs, tests/oss/drive.mjs).
//
// On a loaded machine Chromium may take long to start, and a DevTools
// connection that is already open can stall while Chromium attaches the
// page it was started with. So: wait for the DevTools endpoint to be ready
// (the port file complete and the HTTP endpoint answering) while checking
// that Chromium still runs, then connect in bounded attempts, each on a
// fresh connection. Every failed attempt is reported on stderr with
// Playwright's call log, so a failure says which step it was.
import fs from 'node:fs';
import { chromium } from 'playwright-core';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function logTail(profile) {
  try {
    return fs.readFileSync(`${profile}.log`, 'utf8').slice(-2000);
  } catch {
    return '(no Chromium log)';
  }
}

// Chromium's process group leader, once browser.sh has written it.
function chromiumRunning(profile) {
  let pid;
  try {
    pid = Number(fs.readFileSync(`${profile}.pid`, 'utf8'));
  } catch {
    return true; // not started yet
  }
  try {
    process.kill(-pid, 0);
    return true;
  } catch {
    return false;
  }
}

// The port line and the browser's WebSocket path line, once both are there.
function activePort(profile) {
  try {
    const [port, path] = fs.readFileSync(`${profile}/DevToolsActivePort`, 'utf8').split('\n');
    return /^\d+$/.test(port) && path ? Number(port) : 0;
  } catch {
    return 0;
  }
}

async function endpointAnswers(port) {
  try {
    const r = await fetch(`http://127.0.0.1:${port}/json/version`, { signal: AbortSignal.timeout(5000) });
    return r.ok;
  } catch {
    return false;
  }
}

async function waitForEndpoint(profile, timeout) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const port = activePort(profile);
    if (port && (await endpointAnswers(port))) return port;
    if (!chromiumRunning(profile)) throw new Error(`Chromium ended before its DevTools endpoint was ready:\n${logTail(profile)}`);
    if (Date.now() > deadline) {
      throw new Error(`Chromium's DevTools endpoint was not ready within ${timeout / 1000} s ` +
                      `(port file ${port ? 'written' : 'missing'}):\n${logTail(profile)}`);
    }
    await sleep(100);
  }
}

export async function connectToChromium(profile, { startTimeout = 90000, attempts = 3, attemptTimeout = 30000 } = {}) {
  const port = await waitForEndpoint(profile, startTimeout);
  for (let attempt = 1; ; attempt++) {
    try {
      return await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { timeout: attemptTimeout });
    } catch (e) {
      console.error(`DevTools connection attempt ${attempt} of ${attempts} failed: ${e.message}`);
      if (attempt >= attempts || !chromiumRunning(profile)) throw e;
    }
  }
}
