// Starts what the viewer tests need: the support server, the agent under Wine, Chromium; reads the agent's
// window through window_probe. Needs TOVA_CERTS (and, for the agent, WINEPREFIX, DISPLAY, TOVA_AGENT_EXE and
// TOVA_PROBE_EXE), as scripts/test.sh and ctest provide them.
import {spawn, execFile, execFileSync} from 'node:child_process';
import {mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {chromium} from 'playwright-core';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const TITLE = 'TOVA Remote Support';
export const PYTHON = '/usr/bin/python3';
const cleanups = [];

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function cleanupAll() {
    while (cleanups.length) {
        try {
            await cleanups.pop()();
        } catch {
            // keep cleaning
        }
    }
}

function onExit(fn) {
    cleanups.push(fn);
}

/** Ends a child process by its id and waits for it. */
function stopProcess(proc, signal = 'SIGTERM') {
    return new Promise((resolve) => {
        if (proc.exitCode !== null || proc.signalCode !== null) return resolve();
        proc.once('exit', () => resolve());
        proc.kill(signal);
        setTimeout(() => proc.kill('SIGKILL'), 5000).unref();
    });
}

export async function waitFor(what, fn, timeout = 15000, interval = 100) {
    const deadline = Date.now() + timeout;
    let last;
    while (Date.now() < deadline) {
        try {
            last = await fn();
            if (last) return last;
        } catch (e) {
            last = e;
        }
        await sleep(interval);
    }
    throw new Error(`timed out waiting for ${what}; last: ${last instanceof Error ? last.message : JSON.stringify(last)}`);
}

export async function startServer({port = 443, extra = []} = {}) {
    const certs = process.env.TOVA_CERTS;
    const work = mkdtempSync(path.join(tmpdir(), 'tova-viewer-'));
    onExit(() => rmSync(work, {recursive: true, force: true}));
    const tokenFile = path.join(work, 'state', 'token');
    // TOVA_SERVER_ROOT: another checkout's server and viewer (a measurement of an earlier version).
    const root = process.env.TOVA_SERVER_ROOT || ROOT;
    const proc = spawn(PYTHON, [path.join(root, 'server', 'tova_server.py'), '--cert', path.join(certs, 'server.pem'),
                                '--key', path.join(certs, 'server.key'), '--port', String(port), '--token-file',
                                tokenFile, ...extra], {stdio: ['ignore', 'pipe', 'pipe']});
    const lines = [];
    let buffer = '';
    const take = (chunk) => {
        buffer += chunk.toString();
        const parts = buffer.split('\n');
        buffer = parts.pop();
        lines.push(...parts);
        if (process.env.TOVA_VIEWER_VERBOSE) parts.forEach((l) => console.log('server:', l));
    };
    proc.stdout.on('data', take);
    proc.stderr.on('data', take);
    onExit(() => stopProcess(proc));
    await waitFor('the server', () => lines.some((l) => l.endsWith('server ready')));
    const token = readFileSync(tokenFile, 'utf8').trim();
    return {proc, lines, token, port, url: `https://localhost${port === 443 ? '' : `:${port}`}/`};
}

export function probe(...args) {
    return new Promise((resolve) => {
        execFile('wine', [process.env.TOVA_PROBE_EXE, ...args.map(String)], {timeout: 20000, encoding: 'utf8'},
                 (error, stdout, stderr) => resolve({code: error ? (error.code ?? 1) : 0, stdout, stderr}));
    });
}

export async function startAgent() {
    const proc = spawn('wine', [process.env.TOVA_AGENT_EXE], {stdio: ['ignore', 'pipe', 'ignore']});
    const lines = [];
    proc.stdout.on('data', (c) => lines.push(...c.toString().split(/\r?\n/).filter(Boolean)));
    onExit(() => stopProcess(proc, 'SIGKILL'));
    const r = await probe('wait-window', TITLE, 20000);
    if (r.code !== 0) throw new Error(`no agent window: ${r.stdout} ${r.stderr}`);
    return {
        proc,
        lines,
        async controls() {
            const d = await probe('dump', TITLE);
            if (d.code !== 0) throw new Error(`dump failed: ${d.stderr}`);
            return JSON.parse(d.stdout).controls;
        },
        /** The support code that the window shows, once it shows one. */
        async code() {
            return waitFor('a support code in the window', async () => {
                const text = (await this.controls())[1].text;
                return /^\d{3} \d{3} \d{3}$/.test(text) ? text.replace(/ /g, '') : null;
            }, 30000);
        },
    };
}

/** A long-running probe command whose output lines are collected ("input-log", "colour-window"). */
export async function probeProcess(args, readyLine) {
    const proc = spawn('wine', [process.env.TOVA_PROBE_EXE, ...args.map(String)], {stdio: ['ignore', 'pipe', 'ignore']});
    const lines = [];
    let buffer = '';
    proc.stdout.on('data', (c) => {
        buffer += c.toString();
        const parts = buffer.split(/\r?\n/);
        buffer = parts.pop();
        lines.push(...parts);
    });
    onExit(() => stopProcess(proc, 'SIGKILL'));
    await waitFor(`the probe's "${readyLine}"`, () => lines.includes(readyLine), 20000);
    return {proc, lines, stop: () => stopProcess(proc, 'SIGKILL')};
}

export function chromiumPath() {
    if (process.env.TOVA_CHROMIUM) return process.env.TOVA_CHROMIUM;
    return execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], {encoding: 'utf8'}).trim();
}

export async function startBrowser() {
    // Chromium's own background traffic is refused on a closed network; these flags keep it quiet.
    const browser = await chromium.launch({
        executablePath: chromiumPath(),
        headless: true,
        args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
               '--disable-component-update', '--disable-sync'],
    });
    onExit(() => browser.close());
    return browser;
}

/** A page on the viewer that records every URL it asks for, console errors and CSP violations. */
export async function openViewer(browser, server, {width = 1600, height = 1000, scale = 1} = {}) {
    const context = await browser.newContext({ignoreHTTPSErrors: true, viewport: {width, height},
                                              deviceScaleFactor: scale});
    const page = await context.newPage();
    const seen = {urls: [], console: [], sockets: []};
    page.on('request', (r) => seen.urls.push(r.url()));
    page.on('websocket', (ws) => seen.sockets.push(ws.url()));
    page.on('console', (m) => seen.console.push(`${m.type()}: ${m.text()}`));
    page.on('pageerror', (e) => seen.console.push(`pageerror: ${e.message}`));
    await page.goto(server.url);
    return {page, context, seen};
}

export async function signIn(page, token) {
    await page.fill('#token', token);
    await page.click('#signin-form button[type=submit]');
    await page.waitForSelector('#join-view:not([hidden])', {timeout: 10000});
}

export async function join(page, code, name = 'Sam') {
    await page.fill('#code', code);
    await page.fill('#name', name);
    await page.click('#join-form button[type=submit]');
    await page.waitForSelector('#session-view:not([hidden])', {timeout: 10000});
}

export async function notices(page) {
    return page.$$eval('#notices li', (items) => items.map((li) => li.textContent));
}

/** The stand-in agent (fake_agent.py) on `port`; its output lines are collected. */
export function fakeAgent(port, extra = []) {
    const proc = spawn(PYTHON, [path.join(ROOT, 'tests', 'viewer', 'fake_agent.py'), '--port', String(port), '--ca',
                                path.join(process.env.TOVA_CERTS, 'ca.pem'), ...extra], {stdio: ['pipe', 'pipe', 'inherit']});
    const lines = [];
    proc.stdout.on('data', (c) => lines.push(...c.toString().split('\n').filter(Boolean)));
    onExit(() => proc.kill('SIGKILL'));
    return {proc, lines, code: () => waitFor('the fake agent\'s code', () => {
        const line = lines.find((l) => l.startsWith('code '));
        return line && line.slice(5);
    }),
    /** What the agent got of one message type, as "got <type> <length> <text>" lines. */
    got: (type) => lines.filter((l) => l.startsWith(`got ${type} `)),
    /** One command for the stand-in (chat, clipboard, status, close, drop); waits until it was done. */
    async tell(line) {
        const done = lines.filter((l) => l === `did ${line.split(' ')[0]}`).length;
        proc.stdin.write(`${line}\n`);
        await waitFor(`the stand-in to ${line}`, () => lines.filter((l) => l === `did ${line.split(' ')[0]}`).length > done);
    }};
}
