// The remote picture: Frame messages (JPEG tiles or H.264 access units) painted onto an off-screen canvas
// of the remote display's size, shown on the page's canvas fit to its box or at one remote pixel per
// device pixel.
import {FrameCodec, FRAME_HEADER_FIELDS, FRAME_HEADER_SIZE} from './wire.js';

const SIZES = {fixed0: 1, codec: 1, flag: 1, fixed1: 1, width: 2, height: 2, number: 4, time: 8, x: 2, y: 2,
               rect_width: 2, rect_height: 2};

export function parseFrame(bytes) {
    const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const h = {};
    let at = 0;
    for (const name of FRAME_HEADER_FIELDS) {
        const n = SIZES[name];
        h[name] = n === 1 ? v.getUint8(at) : n === 2 ? v.getUint16(at) : n === 4 ? v.getUint32(at)
                                                                             : Number(v.getBigUint64(at));
        at += n;
    }
    if (at !== FRAME_HEADER_SIZE) throw new Error('frame header layout');
    h.data = bytes.subarray(FRAME_HEADER_SIZE);
    return h;
}

const covers = (a, b) => a.x <= b.x && a.y <= b.y && b.x + b.rect_width <= a.x + a.rect_width &&
                         b.y + b.rect_height <= a.y + a.rect_height;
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

export class Picture {
    /** `canvas`: the page's canvas; `onEvent(name, detail)`: 'size', 'drawn', 'error'. */
    constructor(canvas, onEvent) {
        this.canvas = canvas;
        this.ctx = canvas.getContext('2d');
        this.store = document.createElement('canvas');
        this.storeCtx = this.store.getContext('2d');
        this.onEvent = onEvent;
        this.width = 0;
        this.height = 0;
        this.mode = 'fit';
        this.tiles = [];
        this.decoding = false;
        this.decoder = null;
        this.needKey = true;
        this.presentQueued = false;
        this.frames = 0;
        this.skipped = 0;
        this.lastFrameNumber = -1;
        new ResizeObserver(() => this.layout()).observe(canvas.parentElement);
        matchMedia(`(resolution: ${devicePixelRatio}dppx)`).addEventListener?.('change', () => this.layout());
    }

    get size() {
        return this.width ? {width: this.width, height: this.height} : null;
    }

    setMode(mode) {
        this.mode = mode;
        this.layout();
    }

    resize(width, height) {
        if (width === this.width && height === this.height) return;
        this.width = width;
        this.height = height;
        this.store.width = width;
        this.store.height = height;
        this.layout();
        this.onEvent('size', {width, height});
    }

    // The canvas's CSS box and its backing store at the device pixel ratio, so that the picture is crisp.
    layout() {
        const box = this.canvas.parentElement;
        const dpr = window.devicePixelRatio || 1;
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
        box.classList.toggle('scrolling', this.mode !== 'fit');
        this.canvas.style.width = `${cssW}px`;
        this.canvas.style.height = `${cssH}px`;
        this.canvas.width = Math.round(cssW * dpr);
        this.canvas.height = Math.round(cssH * dpr);
        this.present();
    }

    present() {
        if (this.presentQueued) return;
        this.presentQueued = true;
        requestAnimationFrame(() => {
            this.presentQueued = false;
            this.ctx.imageSmoothingEnabled = this.canvas.width !== this.width;
            this.ctx.imageSmoothingQuality = 'high';
            this.ctx.drawImage(this.store, 0, 0, this.canvas.width, this.canvas.height);
            this.onEvent('drawn', {});
        });
    }

    clear() {
        this.tiles = [];
        this.needKey = true;
        this.storeCtx.clearRect(0, 0, this.store.width, this.store.height);
        this.present();
    }

    /** One Frame payload (the bytes after the type byte). */
    push(bytes) {
        const h = parseFrame(bytes);
        if (h.number !== this.lastFrameNumber) {
            this.frames++;
            this.lastFrameNumber = h.number;
        }
        if (h.codec === FrameCodec.H264) {
            this.decodeVideo(h);
            return h;
        }
        if (h.codec !== FrameCodec.Jpeg) return h;
        // A full-frame primer replaces the picture: what waits before it would be painted over.
        if (h.flag === 1 && isWhole(h)) {
            this.skipped += this.tiles.length;
            this.tiles = [];
        }
        this.tiles.push(h);
        if (!this.decoding) this.drainTiles();
        return h;
    }

    async drainTiles() {
        this.decoding = true;
        try {
            while (this.tiles.length) {
                const h = this.tiles.shift();
                // On a slow link tiles pile up here; one that a newer waiting tile covers is skipped.
                if (this.tiles.some((t) => t.width === h.width && t.height === h.height && covers(t, h))) {
                    this.skipped++;
                    continue;
                }
                let bitmap;
                try {
                    bitmap = await createImageBitmap(new Blob([h.data], {type: 'image/jpeg'}));
                } catch (e) {
                    this.onEvent('error', {text: `a picture tile could not be decoded (${e.message})`});
                    continue;
                }
                this.resize(h.width, h.height);
                this.storeCtx.drawImage(bitmap, h.x, h.y, h.rect_width, h.rect_height);
                bitmap.close();
                this.present();
            }
        } finally {
            this.decoding = false;
        }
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
        this.decoder = new VideoDecoder({
            output: (frame) => {
                this.resize(frame.displayWidth, frame.displayHeight);
                this.storeCtx.drawImage(frame, 0, 0, this.width, this.height);
                frame.close();
                this.present();
            },
            error: (e) => {
                this.needKey = true;
                this.onEvent('error', {text: `H.264 decoding failed (${e.message}); waiting for a key frame`});
            },
        });
        // No description: the samples are Annex B with their parameter sets in band. The agent encodes
        // BT.709 limited range.
        this.decoder.configure({codec: H264_CODEC, codedWidth: width, codedHeight: height, optimizeForLatency: true,
                                colorSpace: {primaries: 'bt709', transfer: 'bt709', matrix: 'bt709',
                                             fullRange: false}});
    }
}
