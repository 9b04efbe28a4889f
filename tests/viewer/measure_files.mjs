// What a file transfer costs the picture and the input: frames drawn per second and the Ping/Pong round trip
// (technician -> server -> the agent's receive thread and session loop -> back, the road the input takes) in
// the viewer, for TOVA_FILES_SECONDS (15) with no transfer, then while a file of TOVA_FILES_MIB (200) MiB goes
// to the agent, then while one as large comes from the agent. Against the agent under Wine with the GDI capture
// (scripts/measure-files.sh sets it up); a window animates meanwhile so that the picture always has changes.
import {execFileSync} from 'node:child_process';
import {randomBytes} from 'node:crypto';
import {mkdtempSync, mkdirSync, readdirSync, rmSync, openSync, writeSync, closeSync} from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {TITLE, cleanupAll, startServer, startAgent, startBrowser, openViewer, signIn, join, probe, probeProcess,
        waitFor, sleep} from './harness.mjs';

const SECONDS = Number(process.env.TOVA_FILES_SECONDS || 15);
const MIB = Number(process.env.TOVA_FILES_MIB || 200);
const SHELL_FOLDERS = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders';
const DOWNLOADS_VALUE = '{374DE290-123F-4565-9164-39C4925E467B}';
const root = mkdtempSync(path.join(os.tmpdir(), 'tova-measure-files-'));
const downloads = path.join(root, 'Downloads');
mkdirSync(downloads);
const winePath = (p) => `Z:${p.replaceAll('/', '\\')}`;
execFileSync('wine', ['reg', 'add', SHELL_FOLDERS, '/v', DOWNLOADS_VALUE, '/t', 'REG_EXPAND_SZ', '/d',
                      winePath(downloads), '/f'], {stdio: 'ignore'});

function writeRandom(file, mib) {
    const fd = openSync(file, 'w');
    for (let i = 0; i < mib; i += 1) writeSync(fd, randomBytes(1 << 20));
    closeSync(fd);
}

const median = (xs) => (xs.length ? [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] : NaN);
const p95 = (xs) => (xs.length ? [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))] : NaN);

async function sample(page, until) {
    const fps = [];
    const rtt = [];
    const started = Date.now();
    await sleep(1000);
    while (!(await until(Date.now() - started))) {
        const s = await page.evaluate(() => window.tovaViewer.stats);
        if (s) {
            fps.push(s.drawn);
            if (s.rtt !== null) rtt.push(s.rtt);
        }
        await sleep(1000);
    }
    return {fps, rtt, seconds: (Date.now() - started) / 1000};
}

function line(name, r, bytes = 0) {
    const rate = bytes ? `, ${(bytes / (1 << 20) / r.seconds).toFixed(1)} MiB/s over ${r.seconds.toFixed(1)} s` : '';
    console.log(`${name.padEnd(28)} frames/s median ${median(r.fps)} (min ${Math.min(...r.fps)}), ` +
                `round trip median ${median(r.rtt).toFixed(1)} ms, p95 ${p95(r.rtt).toFixed(1)} ms${rate}`);
}

try {
    const server = await startServer();
    const agent = await startAgent();
    const browser = await startBrowser();
    const code = await agent.code();
    const {page} = await openViewer(browser, server);
    await signIn(page, server.token);
    await join(page, code, 'Sam');
    await probeProcess(['colour-window', 100, 100, 400, 300, '0x2040E0', 3600000, 8, 16, 'text'], 'shown');
    await waitFor('the first picture', () => page.evaluate(() => window.tovaViewer.firstPictureMs), 30000);
    await sleep(3000);

    line('no transfer', await sample(page, (ms) => ms >= SECONDS * 1000));

    const out = path.join(root, 'to-the-user.bin');
    writeRandom(out, MIB);
    await page.setInputFiles('#file-choose', out);
    const toAgent = await sample(page, async () => page.evaluate(() =>
        [...document.querySelectorAll('#files .file-state')].some((p) =>
            p.textContent === 'Saved in the user\'s Downloads folder' || p.textContent.startsWith('Stopped'))));
    line(`${MIB} MiB to the agent`, toAgent, MIB << 20);
    console.log(`  landed: ${readdirSync(downloads).join(', ')}`);

    const back = path.join(root, 'from-the-user.bin');
    writeRandom(back, MIB);
    await probe('command', TITLE, 1004);
    await probe('wait-window', 'Send a file to your technician', 20000);
    const dialog = JSON.parse((await probe('dump', 'Send a file to your technician')).stdout).controls;
    const box = dialog.find((c) => (c.id === 1148 || c.id === 1152) && c.visible).id;
    await probe('set-text', 'Send a file to your technician', box, winePath(back));
    await probe('command', 'Send a file to your technician', 1);
    const fromAgent = await sample(page, async () => page.evaluate(() =>
        [...document.querySelectorAll('#files .file-state')].some((p) =>
            p.textContent === 'Received: download it below' || p.textContent.startsWith('Stopped: t'))));
    line(`${MIB} MiB from the agent`, fromAgent, MIB << 20);
    line('no transfer, after', await sample(page, (ms) => ms >= SECONDS * 1000));
} finally {
    await cleanupAll();
    try {
        execFileSync('wine', ['reg', 'delete', SHELL_FOLDERS, '/v', DOWNLOADS_VALUE, '/f'], {stdio: 'ignore'});
    } catch { /* not there */ }
    rmSync(root, {recursive: true, force: true});
    process.exit(0);
}
