// The viewer in Chromium against the agent under Wine (the build with the GDI capture): the picture, the
// pointer and keyboard as the Wine desktop receives them, chat, clipboard, displays and the end. Prints the
// measured times as "measure: ..." lines.
import {test, after} from 'node:test';
import assert from 'node:assert/strict';
import {spawn, execFileSync} from 'node:child_process';
import {mkdirSync} from 'node:fs';
import path from 'node:path';
import {ROOT, TITLE, cleanupAll, startServer, startAgent, startBrowser, openViewer, signIn, join, notices, probe,
        probeProcess, waitFor, sleep} from './harness.mjs';

after(cleanupAll);

const WIDTH = 1920;
const HEIGHT = 1080;
const IDC_CHAT_INPUT = 1002;
const TRANSCRIPT = 4;
const DISCONNECTED = 'Disconnected from TOVA Remote Support. Close this window to exit.';
const VK_SHIFT = 0x10;
const near = (a, b, tolerance = 28) => a && a.every((v, i) => Math.abs(v - b[i]) <= tolerance);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// KeyboardEvent.code -> the scan code and extended flag that must reach the Wine desktop.
const KEYS = [
    ['KeyA', 0x1e, 0], ['KeyZ', 0x2c, 0], ['Digit1', 0x02, 0], ['Digit0', 0x0b, 0], ['Minus', 0x0c, 0],
    ['Equal', 0x0d, 0], ['Backquote', 0x29, 0], ['BracketLeft', 0x1a, 0], ['Backslash', 0x2b, 0],
    ['Semicolon', 0x27, 0], ['Quote', 0x28, 0], ['Comma', 0x33, 0], ['Period', 0x34, 0], ['Slash', 0x35, 0],
    ['IntlBackslash', 0x56, 0], ['Space', 0x39, 0], ['Tab', 0x0f, 0], ['Escape', 0x01, 0],
    ['ShiftLeft', 0x2a, 0], ['ShiftRight', 0x36, 0], ['ControlRight', 0x1d, 1],
    ['AltLeft', 0x38, 0], ['MetaLeft', 0x5b, 1], ['MetaRight', 0x5c, 1], ['ContextMenu', 0x5d, 1],
    ['F1', 0x3b, 0], ['F11', 0x57, 0], ['F12', 0x58, 0], ['PrintScreen', 0x37, 1], ['Pause', 0x45, 0],
    ['Insert', 0x52, 1], ['Delete', 0x53, 1], ['Home', 0x47, 1], ['End', 0x4f, 1], ['PageUp', 0x49, 1],
    ['PageDown', 0x51, 1], ['ArrowUp', 0x48, 1], ['ArrowDown', 0x50, 1], ['ArrowLeft', 0x4b, 1],
    ['ArrowRight', 0x4d, 1], ['Numpad0', 0x52, 0], ['Numpad5', 0x4c, 0], ['Numpad9', 0x49, 0],
    ['NumpadDecimal', 0x53, 0], ['NumpadAdd', 0x4e, 0], ['NumpadSubtract', 0x4a, 0],
    ['NumpadMultiply', 0x37, 0], ['NumpadDivide', 0x35, 1], ['NumpadEnter', 0x1c, 1],
];

function keyLines(log, from) {
    return log.lines.slice(from).filter((l) => l.startsWith('key ')).map((l) => l.replace(/ t=\d+$/, ''));
}

function xClipboard(...args) {
    return execFileSync('xclip', ['-selection', 'clipboard', ...args], {encoding: 'utf8', timeout: 10000, stdio: ['ignore', 'pipe', 'ignore']});
}

const server = await startServer();
const agent = await startAgent();
const browser = await startBrowser();

test('a technician signs in, joins by the code in the window and works on the Wine desktop', async () => {
    const code = await agent.code();
    const {page, seen} = await openViewer(browser, server);
    if (process.env.TOVA_VIEWER_SCREENSHOTS) {
        mkdirSync(path.join(ROOT, 'docs'), {recursive: true});
        await page.screenshot({path: path.join(ROOT, 'docs', 'viewer-signin.png'), fullPage: true});
    }
    await signIn(page, server.token);
    await join(page, code, 'Sam Ørsted');
    await waitFor('the technician in the agent\'s window', async () =>
        (await agent.controls()).some((c) => c.text === 'Technician: Sam Ørsted'));

    // The picture: a window of a known colour shows at its place, in its colour.
    const colour = await probeProcess(['colour-window', 100, 100, 200, 120, '0xE01020', 120000], 'shown');
    // The picture started by itself at the join.
    await waitFor('the first picture', () => page.evaluate(() => window.tovaViewer.firstPictureMs));
    const firstPicture = await page.evaluate(() => window.tovaViewer.firstPictureMs);
    console.log(`measure: StartStream to first picture ${Math.round(firstPicture)} ms`);
    await waitFor('the red window in the canvas', () => page.evaluate(() => window.tovaViewer.pixelAt(200, 160))
        .then((p) => near(p, [0xe0, 0x10, 0x20]) && p), 20000);
    for (const [x, y] of [[90, 90], [310, 230]]) {
        const outside = await page.evaluate(([a, b]) => window.tovaViewer.pixelAt(a, b), [x, y]);
        assert.ok(!near(outside, [0xe0, 0x10, 0x20]), `(${x},${y}) is outside the window: ${outside}`);
    }
    const statuses = await notices(page);
    assert.ok(statuses.some((t) => t.includes('Screen capture uses the compatibility mode')), statuses.join('\n'));
    const options = await page.$$eval('#display option', (o) => o.map((x) => x.textContent));
    assert.deepEqual(options, ['Display 1 (primary) — 1920 × 1080']);

    // A click in the canvas lands on the Wine edit control the picture shows there; text types into it.
    const canvas = await page.$('#canvas');
    const box = await canvas.boundingBox();
    const at = (x, y) => [box.x + (x + 0.5) * box.width / WIDTH, box.y + (y + 0.5) * box.height / HEIGHT];
    const [px, py] = (await probe('screen-point', 'TOVA Remote Support', IDC_CHAT_INPUT)).stdout.split(/\s+/).map(Number);
    await page.mouse.click(...at(px, py));
    await waitFor('the Wine pointer on the edit control', async () => {
        const [cx, cy] = (await probe('cursor')).stdout.split(/\s+/).map(Number);
        return Math.abs(cx - px) <= 1 && Math.abs(cy - py) <= 1;
    });
    await sleep(300);
    await page.keyboard.insertText('Grüße ✓ 😀');
    await page.keyboard.type('ab');
    const chatText = async () => (await agent.controls()).find((c) => c.id === IDC_CHAT_INPUT).text;
    await waitFor('the typed text', async () => (await chatText()) === 'Grüße ✓ 😀ab');

    // Chat both ways: Enter in the agent's input sends the typed line to the viewer; the viewer's line
    // reaches the agent's transcript.
    await probe('key', 'TOVA Remote Support', IDC_CHAT_INPUT, 'return');
    await waitFor('the user\'s line in the viewer', () => page.$$eval('#chat li', (l) => l.map((x) =>
        `${x.querySelector('time') ? '' : 'no time '}${x.querySelector('.who').textContent}${x.querySelector('.text').textContent}`))
        .then((lines) => lines.includes('User:Grüße ✓ 😀ab')));
    await page.fill('#chat-input', 'Hallo, ich übernehme kurz.');
    await page.press('#chat-input', 'Enter');
    await waitFor('the technician\'s line in the agent', async () =>
        (await agent.controls())[TRANSCRIPT].text.includes('Technician: Hallo, ich übernehme kurz.'));

    // Clipboard both ways, through the X clipboard that Wine shares.
    await page.fill('#clip-out', 'vom Techniker → 🌍');
    await page.click('#clip-send');
    await waitFor('the text on the X clipboard', () => xClipboard('-o') === 'vom Techniker → 🌍');
    const local = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-i'], {stdio: ['pipe', 'ignore', 'ignore']});
    after(() => local.kill('SIGKILL'));
    local.stdin.end('from the user ✓');
    await waitFor('xclip owning the clipboard', () => xClipboard('-o') === 'from the user ✓');
    await page.click('#clip-get');
    await waitFor('the remote clipboard in the viewer', () => page.inputValue('#clip-in')
        .then((t) => t === 'from the user ✓'));
    // Over the limit: refused in the viewer, shown, not sent.
    await page.fill('#clip-out', 'é'.repeat(65537));
    await page.click('#clip-send');
    await waitFor('the refusal', () => notices(page).then((n) => n.some((t) =>
        t.includes('Not sent: 131074 bytes is more than the clipboard limit of 131072 bytes'))));

    // The key table: what each KeyboardEvent.code becomes at the Wine desktop.
    const keysLog = await probeProcess(['input-log', 120000], 'ready');
    const cdp = await page.context().newCDPSession(page);
    await page.focus('#keys');
    const key = (type, code) => cdp.send('Input.dispatchKeyEvent', {type, code, key: code});
    const mismatches = [];
    for (const [code, scan, ext] of KEYS) {
        const from = keysLog.lines.length;
        await key('rawKeyDown', code);
        await key('keyUp', code);
        const want = [`key down scan=0x${scan.toString(16).padStart(2, '0')} ext=${ext}`,
                      `key up scan=0x${scan.toString(16).padStart(2, '0')} ext=${ext}`];
        try {
            await waitFor(code, () => keyLines(keysLog, from).length >= 2, 3000, 20);
        } catch {
            // recorded below
        }
        const got = keyLines(keysLog, from);
        if (JSON.stringify(got) !== JSON.stringify(want)) mismatches.push(`${code}: want ${want} got ${got}`);
    }
    assert.deepEqual(mismatches, []);
    // AltGr as a Windows browser delivers it (left Ctrl, then at once right Alt): only the right Alt.
    {
        const from = keysLog.lines.length;
        await key('rawKeyDown', 'ControlLeft');
        await key('rawKeyDown', 'AltRight');
        await key('keyUp', 'ControlLeft');
        await key('keyUp', 'AltRight');
        await sleep(400);
        assert.deepEqual(keyLines(keysLog, from), ['key down scan=0x38 ext=1', 'key up scan=0x38 ext=1']);
    }
    // A key held when the viewer loses the focus is released.
    await key('rawKeyDown', 'ShiftLeft');
    await waitFor('Shift down in Wine', async () => (await probe('key-state', VK_SHIFT)).stdout.trim() === '1');
    await page.evaluate(() => document.getElementById('keys').blur());
    await waitFor('Shift released', async () => (await probe('key-state', VK_SHIFT)).stdout.trim() === '0', 5000);

    // Click to SendInput: from the click in the browser to the event at the Wine desktop, 20 times.
    const delays = [];
    for (let i = 0; i < 20; i++) {
        const from = keysLog.lines.length;
        const [x, y] = at(1500 + i * 5, 900);
        await page.mouse.move(x, y);
        await sleep(50);
        const start = Date.now();
        await page.mouse.down();
        const line = await waitFor('the button at the desktop', () =>
            keysLog.lines.slice(from).find((l) => l.startsWith('mouse 0x0201')), 5000, 2);
        delays.push(Number(line.match(/t=(\d+)/)[1]) - start);
        await page.mouse.up();
        await sleep(100);
    }
    console.log(`measure: click to SendInput median ${median(delays)} ms of 20 (min ${Math.min(...delays)}, ` +
                `max ${Math.max(...delays)})`);

    if (process.env.TOVA_VIEWER_SCREENSHOTS) {
        await page.fill('#clip-out', 'vom Techniker → 🌍');
        await page.screenshot({path: path.join(ROOT, 'docs', 'viewer-session.png'), fullPage: true});
    }

    // No credential in any URL, no policy violation.
    for (const url of [...seen.urls, ...seen.sockets]) assert.ok(!url.includes(server.token) && !url.includes(code), url);
    assert.ok(!seen.console.some((l) => /Content Security Policy|pageerror/i.test(l)), seen.console.join('\n'));

    // End session: the agent's window shows its final text at once; the viewer's picture is gone.
    await page.click('#end');
    await waitFor('the agent\'s final text', async () => (await agent.controls())[0].text === DISCONNECTED, 3000);
    await waitFor('the end in the viewer', () => page.evaluate(() => window.tovaViewer.ended));
    assert.equal(await page.evaluate(() => window.tovaViewer.ended), 'You ended the session');
    assert.equal(await page.evaluate(() => window.tovaViewer.pixelAt(200, 160)), null);
    assert.ok(server.lines.some((l) => l.includes('session ended')));
    await colour.stop();
    await keysLog.stop();
    // The user closes the ended agent's window; the next test starts another agent.
    await probe('close', TITLE);
    await waitFor('the agent to exit', () => agent.proc.exitCode === 0, 15000);
});

test('a dragged window is never shown in two places for more than one frame; the user closing the window ends it', async () => {
    const second = await startAgent();
    const code = await second.code();
    const {page} = await openViewer(browser, server);
    await signIn(page, server.token);
    await join(page, code, 'Sam');
    await waitFor('the picture', () => page.evaluate(() => window.tovaViewer.pixelAt(10, 10)), 20000);
    // A red window 200 x 150 moving 16 px right every 20 ms (back after 400 px), as a window being dragged, left
    // of the agent's own window.
    const moving = await probeProcess(['colour-window', 20, 150, 200, 150, '0xE01020', 60000, 16, 20], 'shown');
    // At every presentation: where the window's left edge is on three rows, near its top, middle and bottom,
    // and how wide it is there. A picture made of two captures shows the rows at two places.
    const looks = await page.evaluate(async () => {
        const canvas = document.getElementById('canvas');
        const ctx = canvas.getContext('2d');
        const runs = (y) => {
            const row = ctx.getImageData(0, y, 700, 1).data;
            const found = [];
            let start = -1;
            for (let x = 0; x <= 700; x++) {
                const red = x < 700 && row[4 * x] > 170 && row[4 * x + 1] < 80 && row[4 * x + 2] < 90;
                if (red && start < 0) start = x;
                if (!red && start >= 0) {
                    found.push([start, x - start]);
                    start = -1;
                }
            }
            return found;
        };
        const out = [];
        const end = performance.now() + 6000;
        await new Promise((resolve) => {
            const tick = () => {
                out.push([runs(160), runs(225), runs(290)]);
                if (performance.now() < end) requestAnimationFrame(tick); else resolve();
            };
            requestAnimationFrame(tick);
        });
        return out;
    });
    await moving.stop();
    // One place: every row shows the same red runs. (The desktop itself may show a window a step wider or
    // narrower, or a sliver where it was, when the capture came before Wine repainted: the same on every row.)
    const whole = (rows) => rows.every((r) => JSON.stringify(r) === JSON.stringify(rows[0]));
    const torn = looks.map((l) => !whole(l) && l.some((r) => r.length > 0));
    const positions = new Set(looks.filter((l) => whole(l) && l[0].length).map(([upper]) => upper[0][0]));
    console.log(`measure: drag: torn presentations: ${JSON.stringify(looks.filter((l, i) => torn[i]).slice(0, 8))}`);
    const twice = torn.findIndex((t, i) => t && torn[i + 1]);
    console.log(`measure: drag: ${looks.length} presentations, ${positions.size} positions shown, ` +
                `${torn.filter(Boolean).length} torn`);
    assert.ok(positions.size >= 10, `the window moved on the screen: ${positions.size} positions`);
    assert.equal(twice, -1, `two torn presentations in a row at ${twice}: ${JSON.stringify(looks.slice(twice, twice + 2))}`);

    // The user closes the support window: the viewer says so, not that the connection was lost.
    await probe('close', TITLE);
    await waitFor('the end in the viewer', () => page.evaluate(() => window.tovaViewer.ended), 10000);
    assert.equal(await page.evaluate(() => window.tovaViewer.ended), 'The user closed the support window');
    assert.equal(await page.evaluate(() => window.tovaViewer.pixelAt(10, 10)), null);
    await page.close();
});

test('the remote pointer follows the technician\'s mouse at its place and wears the I-beam over an edit control', async () => {
    const third = await startAgent();
    const code = await third.code();
    const {page} = await openViewer(browser, server);
    await signIn(page, server.token);
    await join(page, code, 'Sam');
    await waitFor('the picture', () => page.evaluate(() => window.tovaViewer.pixelAt(10, 10)), 20000);
    const canvas = await page.$('#canvas');
    const box = await canvas.boundingBox();
    const scale = box.width / WIDTH;
    const at = (x, y) => [box.x + (x + 0.5) * scale, box.y + (y + 0.5) * scale];
    const point = async (id) => (await probe('screen-point', TITLE, id)).stdout.split(/\s+/).map(Number);
    const pointer = () => page.evaluate(() => window.tovaViewer.pointer);
    // Waits for the pointer to match; a failure says where it was.
    const pointerWhere = async (what, match) => {
        try {
            return await waitFor(what, () => pointer().then((p) => match(p) && p), 10000);
        } catch (e) {
            throw new Error(`${e.message}; the pointer: ${JSON.stringify(await pointer())}`);
        }
    };
    const ibeamHot = (await probe('cursor-shape', 'ibeam')).stdout.split(/\s+/).slice(1, 3).map(Number);

    // Over the agent's Send button: the arrow, drawn where the technician's mouse is.
    const IDC_SEND = 1003;
    const [bx, by] = await point(IDC_SEND);
    await page.mouse.move(...at(bx, by));
    const onButton = await pointerWhere(`the remote pointer on the button at ${bx},${by}`, (p) =>
        p.shown && Math.abs(p.x - bx) <= 1 && Math.abs(p.y - by) <= 1);
    const [hx, hy] = onButton.hot;
    const close = (a, b) => Math.abs(a - b) < 0.6;
    assert.ok(close(onButton.rect.x, box.x + (onButton.x - hx) * scale) &&
              close(onButton.rect.y, box.y + (onButton.y - hy) * scale),
              `the shape's hotspot is at the remote pointer: ${JSON.stringify(onButton)} over ${JSON.stringify(box)}`);
    assert.equal(onButton.cursor, 'none', 'the page\'s own cursor hides over the picture');

    // Over the chat input: another shape, the I-beam, with its own hotspot.
    const [ex, ey] = await point(IDC_CHAT_INPUT);
    await page.mouse.move(...at(ex, ey));
    const onEdit = await pointerWhere(`the I-beam on the chat input at ${ex},${ey}`, (p) =>
        p.shown && Math.abs(p.x - ex) <= 1 && p.shape !== onButton.shape);
    assert.deepEqual(onEdit.hot, ibeamHot);
    assert.ok(close(onEdit.rect.x, box.x + (onEdit.x - ibeamHot[0]) * scale), JSON.stringify(onEdit));

    // Back on the button: the arrow by its id, which the viewer still has.
    await page.mouse.move(...at(bx, by));
    await pointerWhere('the arrow again', (p) => p.shown && p.shape === onButton.shape && Math.abs(p.x - bx) <= 1);
    await probe('close', TITLE);
    await waitFor('the end in the viewer', () => page.evaluate(() => window.tovaViewer.ended), 10000);
    assert.equal((await pointer()).shown, false);
    await page.close();
});
