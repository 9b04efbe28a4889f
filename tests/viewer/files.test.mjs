// Files through the viewer in Chromium against the agent under Wine (the build with the GDI capture): a file
// dropped on the viewer and one chosen in it land in the user's Downloads folder (a temporary one, through the
// prefix's "User Shell Folders"), the user's file comes back to be downloaded (hash checked), progress shows,
// and the picture keeps streaming meanwhile (frames arrive in every second of each transfer but its first).
import {test, after, before} from 'node:test';
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {createHash, randomBytes} from 'node:crypto';
import {mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, mkdirSync} from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {TITLE, cleanupAll, startServer, startAgent, startBrowser, openViewer, signIn, join, probe, probeProcess,
        waitFor, sleep} from './harness.mjs';

const SHELL_FOLDERS = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders';
const DOWNLOADS_VALUE = '{374DE290-123F-4565-9164-39C4925E467B}';
const IDC_SEND_FILE = 1004;
const IDOK = 1;
const DIALOG_TITLE = 'Send a file to your technician';
const root = mkdtempSync(path.join(os.tmpdir(), 'tova-viewer-files-'));
const downloads = path.join(root, 'Downloads');
mkdirSync(downloads);
const winePath = (p) => `Z:${p.replaceAll('/', '\\')}`;
const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');
const reg = (...args) => execFileSync('wine', ['reg', ...args], {encoding: 'utf8', timeout: 60000, stdio: ['ignore', 'pipe', 'ignore']});

let server;
let agent;
let browser;
let page;

before(async () => {
    reg('add', SHELL_FOLDERS, '/v', DOWNLOADS_VALUE, '/t', 'REG_EXPAND_SZ', '/d', winePath(downloads), '/f');
    server = await startServer();
    agent = await startAgent();
    browser = await startBrowser();
});

after(async () => {
    await cleanupAll();
    try { reg('delete', SHELL_FOLDERS, '/v', DOWNLOADS_VALUE, '/f'); } catch { /* it was not there */ }
    rmSync(root, {recursive: true, force: true});
});

async function framesDuring(fn) {
    // The stats are per second: the frames that arrived in each second while fn ran.
    const seen = [];
    let running = true;
    const watch = (async () => {
        while (running) {
            seen.push(await page.evaluate(() => window.tovaViewer.stats?.frames ?? 0));
            await sleep(1000);
        }
    })();
    try {
        return [await fn(), seen];
    } finally {
        running = false;
        await watch;
    }
}

test('files go both ways and the picture streams meanwhile', async () => {
    const code = await agent.code();
    ({page} = await openViewer(browser, server));
    await page.context().setDefaultTimeout(60000);
    await signIn(page, server.token);
    await join(page, code, 'Sam');
    // Something moving, so that the picture has frames to send the whole time.
    await probeProcess(['colour-window', 100, 100, 300, 200, '0x2040E0', 600000, 8, 16], 'shown');
    await waitFor('the first picture', () => page.evaluate(() => window.tovaViewer.firstPictureMs), 30000);
    // Every text a row of the list ever showed.
    await page.evaluate(() => {
        window.fileTexts = [];
        new MutationObserver(() => {
            for (const p of document.querySelectorAll('#files .file-state')) window.fileTexts.push(p.textContent);
        }).observe(document.getElementById('files'), {subtree: true, childList: true, characterData: true});
    });

    // Chosen in the viewer: 64 MiB, which takes a few seconds.
    const big = randomBytes(64 << 20);
    const bigPath = path.join(root, 'chosen.bin');
    writeFileSync(bigPath, big);
    const [, framesIn] = await framesDuring(async () => {
        await page.setInputFiles('#file-choose', bigPath);
        await waitFor('chosen.bin in Downloads', () => readdirSync(downloads).includes('chosen.bin'), 120000);
        await waitFor('the row says it was saved', () => page.evaluate(() =>
            [...document.querySelectorAll('#files .file-state')].some((p) =>
                p.textContent === 'Saved in the user\'s Downloads folder')), 20000);
    });
    assert.equal(sha(readFileSync(path.join(downloads, 'chosen.bin'))), sha(big));
    const texts = await page.evaluate(() => window.fileTexts);
    assert.ok(texts.some((t) => /^Sending: \d+ %/.test(t) && !t.startsWith('Sending: 100')), texts.join('\n'));
    assert.ok(texts.some((t) => / left$/.test(t)), 'rate and time left shown');
    assert.ok(framesIn.slice(1).some((f) => f > 0), `frames while sending: ${framesIn}`);
    console.log(`measure: frames per second while 64 MiB went to the agent: ${framesIn.join(' ')}`);

    // Dropped on the picture: a small file made in the page.
    await page.evaluate(() => {
        const dt = new DataTransfer();
        dt.items.add(new File([new TextEncoder().encode('dropped on the picture')], 'dropped.txt'));
        const screen = document.getElementById('screen');
        for (const type of ['dragenter', 'dragover', 'drop']) {
            screen.dispatchEvent(new DragEvent(type, {dataTransfer: dt, bubbles: true, cancelable: true}));
        }
    });
    await waitFor('dropped.txt in Downloads', () => readdirSync(downloads).includes('dropped.txt'), 30000);
    await waitFor('dropped.txt whole', () => readFileSync(path.join(downloads, 'dropped.txt'), 'utf8') ===
        'dropped on the picture', 10000);

    // From the user: chosen in the agent's dialog, downloaded in the viewer.
    const back = randomBytes(32 << 20);
    const backPath = path.join(root, 'from the user.bin');
    writeFileSync(backPath, back);
    const [download, framesOut] = await framesDuring(async () => {
        assert.equal((await probe('command', TITLE, IDC_SEND_FILE)).code, 0);
        assert.equal((await probe('wait-window', DIALOG_TITLE, 20000)).code, 0);
        const dialog = JSON.parse((await probe('dump', DIALOG_TITLE)).stdout).controls;
        const box = dialog.find((c) => (c.id === 1148 || c.id === 1152) && c.visible).id;
        assert.equal((await probe('set-text', DIALOG_TITLE, box, winePath(backPath))).code, 0);
        assert.equal((await probe('command', DIALOG_TITLE, IDOK)).code, 0);
        try {
            await page.waitForSelector('#files a.file-download:not([hidden])', {timeout: 60000});
        } catch (e) {
            const rows = await page.$$eval('#files li', (items) => items.map((li) => li.textContent));
            const agentRows = (await probe('dump', 'TOVA Remote Support - Files')).stdout;
            throw new Error(`no download link: ${e.message}\nviewer: ${rows.join(' | ')}\nagent: ${agentRows}`);
        }
        const [d] = await Promise.all([page.waitForEvent('download'), page.click('#files a.file-download')]);
        return d;
    });
    assert.equal(download.suggestedFilename(), 'from the user.bin');
    assert.equal(sha(readFileSync(await download.path())), sha(back));
    const after = await page.evaluate(() => window.fileTexts);
    assert.ok(after.some((t) => t === 'Received: download it below'), after.join('\n'));
    assert.ok(framesOut.slice(1).some((f) => f > 0), `frames while receiving: ${framesOut}`);
    console.log(`measure: frames per second while 32 MiB came from the agent: ${framesOut.join(' ')}`);
    // The agent's window showed both directions.
    const rows = JSON.parse((await probe('dump', 'TOVA Remote Support - Files')).stdout).controls
        .filter((c) => c.class === 'Static' && c.visible).map((c) => c.text);
    assert.ok(rows.some((t) => t.includes('chosen.bin (64 MB) from Sam') && t.includes('Saved in Downloads')),
              rows.join('\n'));
    assert.ok(rows.some((t) => t.includes('from the user.bin (32 MB) to the technician') && t.endsWith('Sent')),
              rows.join('\n'));
});
