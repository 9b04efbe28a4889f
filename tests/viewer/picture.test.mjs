// The picture's tile pipeline in Chromium, with a decoder and a timer the test drives by hand: the order in
// which decoded tiles reach the canvas, a frame's tiles drawn together, and the tiles skipped because a
// newer one covers them, before or after their decode.
import {test, after} from 'node:test';
import assert from 'node:assert/strict';
import {cleanupAll, startServer, startBrowser, openViewer} from './harness.mjs';

after(cleanupAll);

const server = await startServer({port: Number(process.env.TOVA_VIEWER_PORT || 443)});
const browser = await startBrowser();
const {page} = await openViewer(browser, server);

// In the page: a Picture on a canvas of its own, whose decodes wait until the test resolves them by tile id.
// Each tile's data is its id; its picture is one colour.
await page.evaluate(async () => {
    const {Picture} = await import('/js/picture.js');
    const {FRAME_HEADER_SIZE} = await import('/js/wire.js');
    const COLOURS = {red: [255, 0, 0], green: [0, 255, 0], blue: [0, 0, 255], white: [255, 255, 255],
                     grey: [128, 128, 128], yellow: [255, 255, 0]};
    window.bench = (decodesAtOnce = 4) => {
        const box = document.createElement('div');
        box.style.cssText = 'width:200px;height:100px;position:fixed;left:0;top:0';
        const canvas = document.createElement('canvas');
        canvas.width = canvas.height = 1; // as the page's canvas starts
        box.append(canvas);
        document.body.append(box);
        const b = {decodes: [], pending: new Map(), timers: [], drawn: [], colours: new Map(), bitmaps: new Map(),
                   clock: 0};
        b.picture = new Picture(canvas, (name, detail) => name === 'drawn' && b.drawn.push(detail.number), {
            now: () => b.clock,
            decodesAtOnce,
            decode: (data) => new Promise((resolve, reject) => {
                const id = data[0];
                b.decodes.push(id);
                b.pending.set(id, {resolve, reject});
            }),
            later: (fn, ms) => b.timers.push({fn, ms}),
            cancel: (i) => i && (b.timers[i - 1].fn = null),
        });
        b.push = ({id, number, x = 0, y = 0, w, h, fw = 100, fh = 50, flag = 0, colour}) => {
            const bytes = new Uint8Array(FRAME_HEADER_SIZE + 1);
            const v = new DataView(bytes.buffer);
            v.setUint8(1, 2);
            v.setUint8(2, flag);
            v.setUint8(3, 1);
            v.setUint16(4, fw);
            v.setUint16(6, fh);
            v.setUint32(8, number);
            v.setBigUint64(12, BigInt(1000 + number));
            v.setUint16(20, x);
            v.setUint16(22, y);
            v.setUint16(24, w);
            v.setUint16(26, h);
            bytes[FRAME_HEADER_SIZE] = id;
            b.colours.set(id, {colour, w, h});
            b.picture.push(bytes);
        };
        b.resolve = async (id) => {
            const {colour, w, h} = b.colours.get(id);
            const c = new OffscreenCanvas(w, h);
            const ctx = c.getContext('2d');
            ctx.fillStyle = `rgb(${COLOURS[colour].join(',')})`;
            ctx.fillRect(0, 0, w, h);
            const bitmap = await createImageBitmap(c);
            b.bitmaps.set(id, bitmap);
            b.pending.get(id).resolve(bitmap);
            b.pending.delete(id);
            await new Promise((r) => setTimeout(r, 0));
        };
        b.fire = () => {
            const due = b.timers.filter((t) => t.fn).map((t) => [t.fn, t.ms]);
            for (const t of b.timers) t.fn = null;
            for (const [fn] of due) fn();
            return due.map(([, ms]) => ms);
        };
        b.colourAt = (x, y) => {
            if (canvas.width < 2) return null;
            const p = canvas.getContext('2d').getImageData(x, y, 1, 1).data;
            return Object.keys(COLOURS).find((k) => COLOURS[k].every((v, i) => Math.abs(v - p[i]) < 8)) ?? 'other';
        };
        return b;
    };
});

test('decoded in any order, drawn in the order they came, a frame\'s tiles together', async () => {
    const r = await page.evaluate(async () => {
        const b = window.bench(4);
        const seen = [];
        const look = (what) => seen.push([what, [...b.drawn], b.colourAt(10, 40), b.colourAt(90, 10), b.colourAt(5, 5)]);
        // Frame 1: left half red, right half blue; frame 2: a green corner; frame 3: a white bottom right.
        b.push({id: 1, number: 1, x: 0, y: 0, w: 50, h: 50, colour: 'red'});
        b.push({id: 2, number: 1, x: 50, y: 0, w: 50, h: 50, colour: 'blue'});
        b.push({id: 3, number: 2, x: 0, y: 0, w: 20, h: 20, colour: 'green'});
        b.push({id: 4, number: 3, x: 80, y: 30, w: 20, h: 20, colour: 'white'});
        look('all four decoding');
        await b.resolve(3);
        look('frame 2 decoded');
        await b.resolve(2);
        look('frame 1 half decoded');
        await b.resolve(1);
        look('frames 1 and 2 decoded');
        await b.resolve(4);
        look('frame 3 decoded');
        const settle = b.fire();
        look('frame 3 settled');
        return {seen, decodes: b.decodes, settle, white: b.colourAt(90, 40)};
    });
    assert.deepEqual(r.decodes, [1, 2, 3, 4], 'four decodes at once');
    assert.deepEqual(r.seen, [
        ['all four decoding', [], null, null, null],
        ['frame 2 decoded', [], null, null, null],
        // The right half alone would be half of a frame: nothing yet.
        ['frame 1 half decoded', [], null, null, null],
        // A tile of frame 2 came, so frame 1 is complete: both halves at once; a tile of frame 3 came, so
        // frame 2 is complete too, although frame 3 is still being decoded.
        ['frames 1 and 2 decoded', [1, 2], 'red', 'blue', 'green'],
        // Frame 3 may have more tiles: it waits a moment.
        ['frame 3 decoded', [1, 2], 'red', 'blue', 'green'],
        ['frame 3 settled', [1, 2, 3], 'red', 'blue', 'green'],
    ]);
    assert.equal(r.white, 'white');
    assert.ok(r.settle.length === 1 && r.settle[0] >= 4 && r.settle[0] <= 40, `settle ${r.settle}`);
});

test('a frame whose tiles trail one another is drawn whole, not tile by tile', async () => {
    const r = await page.evaluate(async () => {
        const b = window.bench(4);
        b.push({id: 1, number: 7, x: 0, y: 0, w: 50, h: 50, colour: 'red'});
        await b.resolve(1);
        const first = b.timers.filter((t) => t.fn).map((t) => t.ms);
        // The second tile comes before the first one's settle time is up.
        b.clock += 3;
        b.push({id: 2, number: 7, x: 50, y: 0, w: 50, h: 50, colour: 'blue'});
        const before = [[...b.drawn], b.colourAt(10, 10)];
        await b.resolve(2);
        const settle = b.fire();
        const afterSettle = [[...b.drawn], b.colourAt(10, 10), b.colourAt(90, 10)];
        // The gap between two tiles of a frame makes the next settle time longer.
        b.push({id: 3, number: 8, x: 0, y: 0, w: 50, h: 50, colour: 'green'});
        const drawnOnNext = [...b.drawn];
        await b.resolve(3);
        const next = b.timers.filter((t) => t.fn).map((t) => t.ms);
        return {first, before, settle, afterSettle, drawnOnNext, next};
    });
    assert.deepEqual(r.first, [4], 'no gap seen yet: the shortest settle time');
    assert.deepEqual(r.before, [[], null], 'the first tile alone is not drawn');
    assert.deepEqual(r.settle, [5.5],
                     'settle 1.5 x the 3 ms gap + 1, counted from the last tile');
    assert.deepEqual(r.afterSettle, [[7], 'red', 'blue']);
    assert.deepEqual(r.drawnOnNext, [7]);
    assert.equal(r.next.length, 1);
    assert.ok(Math.abs(r.next[0] - (0.9 * 3 * 1.5 + 1)) < 1e-9, `the estimate decays slowly: ${r.next}`);
});

test('tiles that a newer one covers are skipped before their decode, or not drawn after it', async () => {
    const r = await page.evaluate(async () => {
        const b = window.bench(2);
        b.push({id: 1, number: 1, x: 0, y: 0, w: 50, h: 50, colour: 'red'});
        b.push({id: 2, number: 1, x: 50, y: 0, w: 50, h: 50, colour: 'blue'});
        // Both decoders are busy: these two wait, and the second covers the first.
        b.push({id: 3, number: 2, x: 10, y: 10, w: 10, h: 10, colour: 'white'});
        b.push({id: 4, number: 3, x: 0, y: 0, w: 50, h: 50, colour: 'green'});
        await b.resolve(1);
        const decodesAfterOne = [...b.decodes];
        await b.resolve(2);
        await b.resolve(4);
        b.fire();
        const first = {decodes: [...b.decodes], drawn: [...b.drawn], at: b.colourAt(15, 15), skipped: b.picture.skipped};

        // Whole pictures: a newer one drops those that wait for a decoder, not those being decoded; a decode
        // that finishes after a newer whole picture was drawn is not drawn.
        const w = window.bench(2);
        const whole = (id, number, colour) => w.push({id, number, w: 100, h: 50, flag: 1, colour});
        whole(11, 1, 'red');
        whole(12, 2, 'blue');
        whole(13, 3, 'grey');
        whole(14, 4, 'yellow');
        await w.resolve(12);
        const afterTwelve = [[...w.drawn], w.colourAt(50, 25)];
        await w.resolve(11);
        const afterEleven = [[...w.drawn], w.colourAt(50, 25)];
        await w.resolve(14);
        return {first, whole: {decodes: w.decodes, afterTwelve, afterEleven, drawn: w.drawn, at: w.colourAt(50, 25),
                               skipped: w.picture.skipped}};
    });
    assert.deepEqual(r.first.decodes.slice(0, 3), [1, 2, 4], 'the covered tile 3 is never decoded');
    assert.deepEqual(r.first.decodes, [1, 2, 4]);
    assert.deepEqual(r.first.drawn, [1, 3]);
    assert.equal(r.first.at, 'green');
    assert.equal(r.first.skipped, 1);
    assert.deepEqual(r.whole.decodes, [11, 12, 14], 'picture 13 waited and was dropped for 14');
    assert.deepEqual(r.whole.afterTwelve, [[2], 'blue'], 'the newer whole picture is drawn as soon as it is ready');
    assert.deepEqual(r.whole.afterEleven, [[2], 'blue'], 'the older one, ready later, is not drawn over it');
    assert.deepEqual(r.whole.drawn, [2, 4]);
    assert.equal(r.whole.at, 'yellow');
    assert.equal(r.whole.skipped, 2);
});

test('clear() leaves a blank canvas and draws nothing that was under way', async () => {
    const r = await page.evaluate(async () => {
        const b = window.bench(4);
        b.push({id: 1, number: 1, w: 100, h: 50, flag: 1, colour: 'red'});
        await b.resolve(1);
        const shown = [b.colourAt(50, 25), b.picture.size];
        b.push({id: 2, number: 2, w: 100, h: 50, flag: 1, colour: 'blue'});
        b.push({id: 3, number: 3, x: 0, y: 0, w: 10, h: 10, colour: 'green'});
        b.picture.clear();
        await b.resolve(2);
        b.fire();
        return {shown, after: [b.colourAt(50, 25), b.picture.size, [...b.drawn]], canvas: b.picture.canvas.width,
                decodes: b.decodes, closed: [1, 2].map((id) => b.bitmaps.get(id).width === 0)};
    });
    assert.deepEqual(r.shown, ['red', {width: 100, height: 50}]);
    assert.deepEqual(r.after, [null, null, [1]]);
    assert.equal(r.canvas, 1);
    assert.deepEqual(r.decodes, [1, 2, 3]);
    assert.deepEqual(r.closed, [true, true], 'drawn or given up, every decoded picture is let go');
});
