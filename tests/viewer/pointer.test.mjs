// The remote pointer in Chromium, alone (no agent, no session): which messages it takes and which it refuses,
// where the shape lands over the picture in the fit and 1:1 views, when the page's own cursor hides, and how
// many shapes it keeps.
import {test, after} from 'node:test';
import assert from 'node:assert/strict';
import {cleanupAll, startServer, startBrowser, openViewer} from './harness.mjs';

after(cleanupAll);

const server = await startServer({port: Number(process.env.TOVA_VIEWER_PORT || 443)});
const browser = await startBrowser();

// A page with a RemotePointer over a canvas of its own that stands for a picture of `width` x `height` shown
// `cssWidth` CSS pixels wide, in a box that scrolls (as the viewer's screen box does in the 1:1 view).
async function rig(scale = 1) {
    const {page} = await openViewer(browser, server, {scale});
    await page.evaluate(async () => {
        const {RemotePointer, parsePointerShape, parsePointerPosition, SHAPES_KEPT} = await import('/js/pointer.js');
        window.parsers = {parsePointerShape, parsePointerPosition, SHAPES_KEPT};
        window.make = (width, height, cssWidth, boxWidth = 960, boxHeight = 540) => {
            const box = document.createElement('div');
            box.style.cssText = `position:fixed;left:30px;top:40px;width:${boxWidth}px;height:${boxHeight}px;` +
                'overflow:auto;display:flex;align-items:flex-start;justify-content:flex-start';
            const canvas = document.createElement('canvas');
            canvas.style.cssText = `display:block;width:${cssWidth}px;height:${cssWidth * height / width}px`;
            const overlay = document.createElement('canvas');
            overlay.style.cssText = 'position:absolute;left:0;top:0;pointer-events:none';
            overlay.hidden = true;
            box.append(canvas, overlay);
            document.body.append(box);
            const picture = {width, height};
            const pointer = new RemotePointer(overlay, canvas, picture);
            const u16 = (v, n) => [(n >> 8) & 0xff, n & 0xff];
            const shapeBytes = ({id, w, h, hotX, hotY, extra = 0, pixel = [0x10, 0x20, 0x30, 0xff]}) => {
                const header = [id >>> 24, (id >> 16) & 0xff, (id >> 8) & 0xff, id & 0xff, ...u16(0, w), ...u16(0, h),
                                ...u16(0, hotX), ...u16(0, hotY)];
                const bytes = new Uint8Array(12 + w * h * 4 + extra);
                bytes.set(header);
                for (let i = 0; i < w * h; i++) bytes.set(pixel, 12 + i * 4);
                return bytes;
            };
            const positionBytes = ({visible = true, fw = width, fh = height, x, y, shape, length = 26}) => {
                const bytes = new Uint8Array(length);
                const v = new DataView(bytes.buffer);
                if (length >= 26) {
                    v.setUint8(0, visible ? 1 : 0);
                    v.setUint16(2, fw);
                    v.setUint16(4, fh);
                    v.setUint32(6, 9);
                    v.setBigUint64(10, 12345n);
                    v.setUint16(18, x);
                    v.setUint16(20, y);
                    v.setUint32(22, shape);
                }
                return bytes;
            };
            const rect = (el) => {
                const r = el.getBoundingClientRect();
                return [r.x, r.y, r.width, r.height].map((n) => Math.round(n * 100) / 100);
            };
            return {box, canvas, overlay, picture, pointer, shapeBytes, positionBytes,
                    look: () => ({shown: !overlay.hidden, rect: overlay.hidden ? null : rect(overlay),
                                  canvas: rect(canvas), cursor: canvas.style.cursor})};
        };
    });
    return page;
}

test('messages that are not pointer messages are refused, the others read as they are', async () => {
    const page = await rig();
    const r = await page.evaluate(() => {
        const {parsePointerShape, parsePointerPosition} = window.parsers;
        const t = window.make(1920, 1080, 960);
        const shape = (s) => parsePointerShape(t.shapeBytes(s));
        const cases = {
            'a 2 x 1 shape': shape({id: 7, w: 2, h: 1, hotX: 1, hotY: 0}),
            'the largest': shape({id: 1, w: 128, h: 128, hotX: 127, hotY: 127}) !== null,
            'id 0': shape({id: 0, w: 2, h: 1, hotX: 0, hotY: 0}),
            'width 0': shape({id: 1, w: 0, h: 1, hotX: 0, hotY: 0}),
            'width 129': shape({id: 1, w: 129, h: 1, hotX: 0, hotY: 0}),
            'height 129': shape({id: 1, w: 1, h: 129, hotX: 0, hotY: 0}),
            'hotspot x outside': shape({id: 1, w: 2, h: 2, hotX: 2, hotY: 0}),
            'hotspot y outside': shape({id: 1, w: 2, h: 2, hotX: 0, hotY: 2}),
            'a byte too many': shape({id: 1, w: 2, h: 2, hotX: 0, hotY: 0, extra: 1}),
            'a byte too few': parsePointerShape(t.shapeBytes({id: 1, w: 2, h: 2, hotX: 0, hotY: 0}).subarray(0, 27)),
            'a header alone': parsePointerShape(new Uint8Array(11)),
            'a position': parsePointerPosition(t.positionBytes({x: 300, y: 65535, shape: 3})),
            'a hidden position': parsePointerPosition(t.positionBytes({visible: false, x: 0, y: 0, shape: 0})).visible,
            'a short position': parsePointerPosition(t.positionBytes({length: 25})),
        };
        const s = cases['a 2 x 1 shape'];
        cases['a 2 x 1 shape'] = s && {id: s.id, width: s.width, height: s.height, hotX: s.hotX, hotY: s.hotY,
                                       rgba: [...s.rgba]};
        return cases;
    });
    assert.deepEqual(r['a 2 x 1 shape'], {id: 7, width: 2, height: 1, hotX: 1, hotY: 0,
                                          rgba: [0x30, 0x20, 0x10, 0xff, 0x30, 0x20, 0x10, 0xff]},
                     'blue, green, red, alpha on the wire; red first for the canvas');
    assert.equal(r['the largest'], true);
    for (const k of ['id 0', 'width 0', 'width 129', 'height 129', 'hotspot x outside', 'hotspot y outside',
                     'a byte too many', 'a byte too few', 'a header alone', 'a short position']) {
        assert.equal(r[k], null, k);
    }
    assert.deepEqual(r['a position'], {flags: 1, reserved: 0, width: 1920, height: 1080, number: 9, time: 12345,
                                       x: 300, y: 65535, shape: 3, visible: true});
    assert.equal(r['a hidden position'], false);
});

test('the shape lands at the hotspot at the picture\'s scale, fit and 1:1, and scrolls with the picture', async () => {
    for (const scale of [1, 2]) {
        const page = await rig(scale);
        const r = await page.evaluate((dpr) => {
            const out = {};
            // Fit: 1920 x 1080 shown 960 CSS pixels wide, half a CSS pixel a remote pixel.
            const fit = window.make(1920, 1080, 960);
            fit.pointer.shape(fit.shapeBytes({id: 4, w: 32, h: 32, hotX: 3, hotY: 9}));
            fit.pointer.position(fit.positionBytes({x: 100, y: 200, shape: 4}));
            out.fit = fit.look();
            // 1:1: one remote pixel a device pixel (1 / dpr CSS pixels), in a box scrolled to 300, 100 (CSS).
            const one = window.make(1920, 1080, 1920 / dpr, 400, 300);
            one.box.scrollTo(300 / dpr, 100 / dpr);
            one.pointer.shape(one.shapeBytes({id: 4, w: 32, h: 32, hotX: 3, hotY: 9}));
            one.pointer.position(one.positionBytes({x: 500, y: 250, shape: 4}));
            out.one = one.look();
            one.box.scrollTo(0, 0);
            out.oneUnscrolled = one.look();
            // The view changes (the picture is laid out anew): the pointer follows at the next update.
            fit.canvas.style.width = '480px';
            fit.canvas.style.height = '270px';
            fit.pointer.update();
            out.smaller = fit.look();
            return out;
        }, scale);
        // Box at 30, 40; the shape's corner is the hotspot less (3, 9).
        assert.deepEqual(r.fit, {shown: true, rect: [30 + 97 * 0.5, 40 + 191 * 0.5, 16, 16],
                                 canvas: [30, 40, 960, 540], cursor: 'none'}, `fit at dpr ${scale}`);
        const px = 1 / scale;
        assert.deepEqual(r.one.rect, [30 + (497 - 300) * px, 40 + (241 - 100) * px, 32 * px, 32 * px],
                         `1:1 at dpr ${scale}`);
        assert.deepEqual(r.oneUnscrolled.rect, [30 + 497 * px, 40 + 241 * px, 32 * px, 32 * px],
                         'it scrolled with the picture');
        assert.deepEqual(r.smaller.rect, [30 + 97 * 0.25, 40 + 191 * 0.25, 8, 8]);
        await page.close();
    }
});

test('the pointer shows only when visible, of a known shape, on the picture shown; the own cursor hides then', async () => {
    const page = await rig();
    const r = await page.evaluate(() => {
        const t = window.make(1920, 1080, 960);
        const out = [];
        const step = (what, fn) => {
            fn();
            const l = t.look();
            out.push([what, l.shown, l.cursor]);
        };
        step('a position before its shape', () => t.pointer.position(t.positionBytes({x: 10, y: 10, shape: 5})));
        step('its shape comes', () => t.pointer.shape(t.shapeBytes({id: 5, w: 4, h: 4, hotX: 0, hotY: 0})));
        step('hidden', () => t.pointer.position(t.positionBytes({visible: false, x: 0, y: 0, shape: 0})));
        step('shown again', () => t.pointer.position(t.positionBytes({x: 12, y: 10, shape: 5})));
        step('a shape it does not have', () => t.pointer.position(t.positionBytes({x: 12, y: 10, shape: 6})));
        step('back to the one it has', () => t.pointer.position(t.positionBytes({x: 12, y: 10, shape: 5})));
        step('about another display', () => t.pointer.position(t.positionBytes({fw: 1280, fh: 720, x: 12, y: 10,
                                                                                shape: 5})));
        step('that display\'s picture arrives', () => {
            t.picture.width = 1280;
            t.picture.height = 720;
            t.pointer.update();
        });
        step('no picture, and a position about a display of no size', () => {
            t.picture.width = 0;
            t.picture.height = 0;
            t.pointer.position(t.positionBytes({fw: 0, fh: 0, x: 0, y: 0, shape: 5}));
        });
        step('a picture again', () => {
            t.picture.width = 1280;
            t.picture.height = 720;
            t.pointer.position(t.positionBytes({fw: 1280, fh: 720, x: 12, y: 10, shape: 5}));
        });
        step('a refused shape changes nothing', () => t.pointer.shape(new Uint8Array(5)));
        step('a new session', () => t.pointer.clear());
        // The shape's pixels reach the overlay as they came (red first there).
        t.pointer.shape(t.shapeBytes({id: 8, w: 2, h: 2, hotX: 0, hotY: 0, pixel: [0x10, 0x20, 0xf0, 0x80]}));
        t.pointer.position(t.positionBytes({fw: 1280, fh: 720, x: 1, y: 1, shape: 8}));
        const drawn = [...t.overlay.getContext('2d').getImageData(1, 1, 1, 1).data];
        // The same id sent again is drawn anew (a stream that started again sends what it has).
        t.pointer.shape(t.shapeBytes({id: 8, w: 2, h: 2, hotX: 0, hotY: 0, pixel: [0xf0, 0x20, 0x10, 0xff]}));
        const redrawn = [...t.overlay.getContext('2d').getImageData(1, 1, 1, 1).data];
        return {out, drawn, redrawn, rejected: t.pointer.state.rejected, size: [t.overlay.width, t.overlay.height]};
    });
    assert.deepEqual(r.out, [
        ['a position before its shape', false, ''],
        ['its shape comes', true, 'none'],
        ['hidden', false, ''],
        ['shown again', true, 'none'],
        ['a shape it does not have', false, ''],
        ['back to the one it has', true, 'none'],
        ['about another display', false, ''],
        ['that display\'s picture arrives', true, 'none'],
        ['no picture, and a position about a display of no size', false, ''],
        ['a picture again', true, 'none'],
        ['a refused shape changes nothing', true, 'none'],
        ['a new session', false, ''],
    ]);
    assert.equal(r.rejected, 1);
    assert.deepEqual(r.redrawn, [0x10, 0x20, 0xf0, 0xff]);
    assert.deepEqual(r.size, [2, 2]);
    // Straight alpha 0x80: the canvas keeps it close enough (it stores premultiplied).
    assert.ok(Math.abs(r.drawn[0] - 0xf0) <= 2 && Math.abs(r.drawn[1] - 0x20) <= 2 && Math.abs(r.drawn[2] - 0x10) <= 2 &&
              r.drawn[3] === 0x80, `${r.drawn}`);
});

test('it keeps the 64 shapes worn last', async () => {
    const page = await rig();
    const r = await page.evaluate(() => {
        const t = window.make(1920, 1080, 960);
        const shown = (id) => {
            t.pointer.position(t.positionBytes({x: 1, y: 1, shape: id}));
            return t.pointer.state.shown;
        };
        for (let id = 1; id <= 64; id++) t.pointer.shape(t.shapeBytes({id, w: 1, h: 1, hotX: 0, hotY: 0}));
        const wornFirst = shown(1); // worn: now the most recent
        t.pointer.shape(t.shapeBytes({id: 65, w: 1, h: 1, hotX: 0, hotY: 0}));
        return {kept: window.parsers.SHAPES_KEPT, wornFirst, one: shown(1), two: shown(2), three: shown(3),
                sixtyFive: shown(65), count: t.pointer.state.shapes};
    });
    assert.deepEqual(r, {kept: 64, wornFirst: true, one: true, two: false, three: true, sixtyFive: true, count: 64},
                     'the least recently worn (2) went, not the first that came (1)');
});
