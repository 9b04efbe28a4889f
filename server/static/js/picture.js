// The remote picture: Frame messages (JPEG tiles or H.264 access units) painted onto the page's canvas,
// whose backing store is the remote display's size; CSS fits it to its box or shows one remote pixel per
// device pixel.
//
// JPEG tiles are decoded several at a time and drawn in the order they came. The tiles of one captured
// frame are drawn together, in one task, so that the screen never shows half of one frame over the last:
// a frame is complete when a tile of a later frame has come, when it is one tile covering the whole
// picture, or when no tile came for a moment. A tile that a newer one covers is skipped before it is
// decoded, or, if it is being decoded already, before it is drawn.
import {FrameCodec, FRAME_HEADER_LAYOUT, FRAME_HEADER_SIZE} from './wire.js';
import {readRecord} from './records.js';

export function parseFrame(bytes) {
    const h = readRecord(bytes, FRAME_HEADER_LAYOUT);
    h.data = bytes.subarray(FRAME_HEADER_SIZE);
    return h;
}

const sameSize = (a, b) => a.width === b.width && a.height === b.height;
export const covers = (a, b) => sameSize(a, b) && a.x <= b.x && a.y <= b.y &&
    b.x + b.rect_width <= a.x + a.rect_width && b.y + b.rect_height <= a.y + a.rect_height;
const isWhole = (h) => h.x === 0 && h.y === 0 && h.rect_width === h.width && h.rect_height === h.height;

export const H264_CODEC = 'avc1.640028';

export async function canDecodeH264() {
    if (!('VideoDecoder' in window)) return false;
    try {
        const r = await VideoDecoder.isConfigSupported({codec: H264_CODEC, optimizeForLatency: true});
        return !!r.supported;
    } catch {
        return false;
    }
}

// How long a frame's tiles may trail one another before the frame counts as complete without a later one:
// a little more than the largest gap seen between two tiles of one frame lately, within these bounds (ms).
const SETTLE_MIN_MS = 4;
const SETTLE_MAX_MS = 40;
const DECODES_AT_ONCE = Math.max(2, Math.min(4, Math.floor((navigator.hardwareConcurrency || 4) / 2)));

export class Picture {
    /**
     * `canvas`: the page's canvas; `onEvent(name, detail)`: 'size' ({width, height}), 'layout' (the canvas's
     * box was laid out again: another size, mode or window), 'drawn' ({number, stamp}:
     * a frame reached the canvas; stamp is the agent's time of its first tile), 'presented' ({number, stamp, at}:
     * the first presentation that shows that frame), 'error' ({text}). The options replace the clock, the JPEG
     * decoder, the timer and the number of decodes at once, for tests.
     */
    constructor(canvas, onEvent, {now = () => performance.now(), decode = (data) =>
        createImageBitmap(new Blob([data], {type: 'image/jpeg'})), later = (fn, ms) => setTimeout(fn, ms),
                                  cancel = (id) => clearTimeout(id), decodesAtOnce = DECODES_AT_ONCE} = {}) {
        this.canvas = canvas;
        this.ctx = canvas.getContext('2d', {alpha: false});
        this.onEvent = onEvent;
        this.now = now;
        this.decode = decode;
        this.later = later;
        this.cancel = cancel;
        this.decodesAtOnce = decodesAtOnce;
        this.width = 0;
        this.height = 0;
        this.mode = 'fit';
        this.waiting = []; // tiles not yet being decoded, in order
        this.decoding = []; // {h, bitmap, done, dropped}, in order
        this.group = null; // {number, stamp, tiles: [{h, bitmap}], lastArrival}: decoded, not yet drawn
        this.settleTimer = 0;
        this.gapEstimate = 0;
        this.lastArrival = null; // {number, at}
        this.decoder = null;
        this.decoderSize = ''; // the frame size the H.264 decoder was configured for: "WxH"
        this.needKey = true;
        this.videoStamps = new Map(); // H.264 timestamp -> frame number
        this.frames = 0; // frame numbers that came since the counter was last reset
        this.drawnFrames = 0; // frames drawn since the counter was last reset
        this.skipped = 0;
        this.lastFrameNumber = -1;
        this.shown = null; // the frame on the canvas: {number, stamp}
        this.presentedNumber = -1;
        new ResizeObserver(() => this.layout()).observe(canvas.parentElement);
        matchMedia(`(resolution: ${devicePixelRatio}dppx)`).addEventListener?.('change', () => this.layout());
        const onFrame = () => {
            this.presentation();
            requestAnimationFrame(onFrame);
        };
        requestAnimationFrame(onFrame);
    }

    get size() {
        return this.width ? {width: this.width, height: this.height} : null;
    }

    /** The agent's stamp of the oldest tile that came but is not drawn yet, or null. */
    get oldestWaiting() {
        const first = this.group?.tiles[0]?.h ?? this.decoding[0]?.h ?? this.waiting[0];
        return first ? first.time : null;
    }

    setMode(mode) {
        this.mode = mode;
        this.layout();
    }

    resize(width, height) {
        if (width === this.width && height === this.height) return;
        this.width = width;
        this.height = height;
        this.canvas.width = width;
        this.canvas.height = height;
        this.layout();
        this.onEvent('size', {width, height});
    }

    // The canvas's CSS box: fit to its box, or one remote pixel per device pixel (scrolling).
    layout() {
        const box = this.canvas.parentElement;
        const dpr = window.devicePixelRatio || 1;
        box.classList.toggle('scrolling', this.mode !== 'fit');
        if (!this.width) return;
        let cssW, cssH;
        if (this.mode === 'fit') {
            const scale = Math.min(box.clientWidth / this.width, box.clientHeight / this.height);
            cssW = Math.max(1, this.width * scale);
            cssH = Math.max(1, this.height * scale);
        } else {
            cssW = this.width / dpr;
            cssH = this.height / dpr;
        }
        this.canvas.style.width = `${cssW}px`;
        this.canvas.style.height = `${cssH}px`;
        this.onEvent('layout', {});
    }

    // Called at every presentation (requestAnimationFrame): reports the first one that shows a new frame.
    presentation() {
        if (!this.shown || this.shown.number === this.presentedNumber) return;
        this.presentedNumber = this.shown.number;
        this.onEvent('presented', {...this.shown, at: this.now()});
    }

    /** Drops everything: nothing waits, nothing is drawn, the canvas is blank until the next picture. */
    clear() {
        this.skipped += this.dropPending();
        this.needKey = true;
        this.shown = null;
        this.lastArrival = null;
        this.ctx.fillStyle = '#000';
        this.ctx.fillRect(0, 0, this.canvas.width, this.canvas.height);
        if (this.decoder && this.decoder.state !== 'closed') this.decoder.close();
        this.decoder = null;
        this.videoStamps.clear();
        this.width = 0;
        this.height = 0;
        this.canvas.width = 1;
        this.canvas.height = 1;
        this.canvas.style.width = '';
        this.canvas.style.height = '';
    }

    // Everything that came and is not drawn is given up; returns how many tiles that was.
    dropPending() {
        let n = this.waiting.length;
        this.waiting = [];
        for (const d of this.decoding) {
            if (!d.dropped) n++;
            d.removed = true;
            d.bitmap?.close();
        }
        this.decoding = [];
        if (this.group) {
            n += this.group.tiles.length;
            for (const t of this.group.tiles) t.bitmap.close();
            this.group = null;
        }
        this.cancel(this.settleTimer);
        this.settleTimer = 0;
        return n;
    }

    /** One Frame payload (the bytes after the type byte). */
    push(bytes) {
        const h = parseFrame(bytes);
        h.arrived = this.now();
        if (h.number !== this.lastFrameNumber) {
            this.frames++;
            this.lastFrameNumber = h.number;
        }
        if (h.codec === FrameCodec.H264) {
            this.decodeVideo(h);
            return h;
        }
        if (h.codec !== FrameCodec.Jpeg) return h;
        this.learnGap(h);
        this.waiting.push(h);
        this.pump();
        this.drawIfComplete();
        return h;
    }

    learnGap(h) {
        const last = this.lastArrival;
        if (last && last.number === h.number) this.gapEstimate = Math.max(this.gapEstimate, h.arrived - last.at);
        else if (last) this.gapEstimate *= 0.9;
        this.lastArrival = {number: h.number, at: h.arrived};
    }

    settleMs() {
        return Math.min(SETTLE_MAX_MS, Math.max(SETTLE_MIN_MS, this.gapEstimate * 1.5 + 1));
    }

    pump() {
        while (this.decoding.length < this.decodesAtOnce && this.waiting.length) {
            const h = this.waiting.shift();
            if (this.waiting.some((t) => covers(t, h))) {
                this.skipped++;
                continue;
            }
            const entry = {h, bitmap: null, done: false, dropped: false, removed: false, error: null};
            this.decoding.push(entry);
            this.decode(h.data).then((b) => {
                entry.bitmap = b;
                if (entry.removed) b.close();
            }, (e) => (entry.error = e)).finally(() => {
                entry.done = true;
                if (entry.removed) return;
                this.collect();
                this.pump();
            });
        }
    }

    // Takes the decoded tiles in order and draws each frame once it is complete.
    collect() {
        // A decoded tile makes the earlier tiles it covers needless, decoded or not.
        for (let i = this.decoding.length - 1; i > 0; i--) {
            const e = this.decoding[i];
            if (!e.done || e.dropped || !e.bitmap) continue;
            for (let j = 0; j < i; j++) {
                const d = this.decoding[j];
                if (!d.dropped && covers(e.h, d.h)) {
                    d.dropped = true;
                    this.skipped++;
                }
            }
        }
        while (this.decoding.length && (this.decoding[0].done || this.decoding[0].dropped)) {
            const entry = this.decoding.shift();
            entry.removed = true;
            const {h, bitmap, dropped, error} = entry;
            if (dropped) {
                bitmap?.close();
                continue;
            }
            if (error || !bitmap) {
                this.onEvent('error', {text: `a picture tile could not be decoded (${error?.message ?? 'no image'})`});
                continue;
            }
            if (this.group && this.group.number !== h.number) this.drawGroup();
            if (!this.group) this.group = {number: h.number, stamp: h.time, tiles: []};
            this.group.tiles.push({h, bitmap});
            if (isWhole(h)) this.drawGroup();
        }
        this.drawIfComplete();
    }

    // The decoded frame is drawn once a tile of a later frame has come (tiles come in order, so it has all
    // of its own), or when no tile came for a moment.
    drawIfComplete() {
        if (!this.group) return;
        const later = this.after();
        if (later.some((t) => t.number === this.group.number)) return;
        if (later.length) {
            this.drawGroup();
        } else {
            this.cancel(this.settleTimer);
            const last = this.group.tiles.at(-1).h.arrived;
            this.settleTimer = this.later(() => this.settle(), Math.max(0, last + this.settleMs() - this.now()));
        }
    }

    settle() {
        this.settleTimer = 0;
        if (this.group && !this.after().length) this.drawGroup();
    }

    // The tiles that came after those decoded: being decoded, then waiting.
    after() {
        return [...this.decoding.map((d) => d.h), ...this.waiting];
    }

    drawGroup() {
        const g = this.group;
        this.group = null;
        this.cancel(this.settleTimer);
        this.settleTimer = 0;
        const {width, height} = g.tiles[0].h;
        this.resize(width, height);
        for (const {h, bitmap} of g.tiles) {
            if (sameSize(h, this)) this.ctx.drawImage(bitmap, h.x, h.y, h.rect_width, h.rect_height);
            bitmap.close();
        }
        this.frameDrawn(g.number, g.stamp);
    }

    frameDrawn(number, stamp) {
        this.drawnFrames++;
        this.shown = {number, stamp};
        this.onEvent('drawn', {number, stamp});
    }

    /** After frames were lost nothing is drawn from H.264 until the next key frame. */
    lost() {
        this.needKey = true;
    }

    decodeVideo(h) {
        if (h.flag !== 1 && this.needKey) return;
        if (!this.decoder || this.decoder.state === 'closed' || this.decoderSize !== `${h.width}x${h.height}`) {
            if (h.flag !== 1) return;
            this.openDecoder(h.width, h.height);
        }
        try {
            this.videoStamps.set(h.time * 1000, h.number);
            if (this.videoStamps.size > 256) this.videoStamps.delete(this.videoStamps.keys().next().value);
            this.decoder.decode(new EncodedVideoChunk({type: h.flag === 1 ? 'key' : 'delta', timestamp: h.time * 1000,
                                                       data: h.data}));
            this.needKey = false;
        } catch (e) {
            this.needKey = true;
            this.onEvent('error', {text: `H.264 could not be decoded (${e.message})`});
        }
    }

    openDecoder(width, height) {
        if (this.decoder && this.decoder.state !== 'closed') this.decoder.close();
        this.decoderSize = `${width}x${height}`;
        const decoder = new VideoDecoder({
            output: (frame) => {
                if (decoder !== this.decoder) return frame.close();
                this.resize(frame.displayWidth, frame.displayHeight);
                this.ctx.drawImage(frame, 0, 0, this.width, this.height);
                const number = this.videoStamps.get(frame.timestamp) ?? this.lastFrameNumber;
                this.frameDrawn(number, frame.timestamp / 1000);
                frame.close();
            },
            error: (e) => {
                this.needKey = true;
                this.onEvent('error', {text: `H.264 decoding failed (${e.message}); waiting for a key frame`});
            },
        });
        this.decoder = decoder;
        // No description: the samples are Annex B with their parameter sets in band. The agent encodes
        // BT.709 limited range.
        decoder.configure({codec: H264_CODEC, codedWidth: width, codedHeight: height, optimizeForLatency: true,
                           colorSpace: {primaries: 'bt709', transfer: 'bt709', matrix: 'bt709', fullRange: false}});
    }
}
