// The technician's mouse and keyboard as InputEvents records: fixed-size big-endian records, at most
// INPUT_MAX_RECORDS a message, positions normalised to the shown display (0 = its left or top pixel,
// INPUT_POSITION_MAX = its right or bottom pixel).
import {scanCodeFor} from './keymap.js';
import {INPUT_COUNT_SIZE, INPUT_FLAG_DOWN, INPUT_FLAG_EXTENDED, INPUT_MAX_RECORDS, INPUT_POSITION_MAX,
        INPUT_RECORD_LAYOUT, INPUT_RECORD_SIZE, InputEventKind as Kind} from './wire.js';
import {writeRecord} from './records.js';

export function record({kind, button = 0, down = false, extended = false, x = 0, y = 0, wheelX = 0, wheelY = 0,
                        code = 0}) {
    const flags = (down ? INPUT_FLAG_DOWN : 0) | (extended ? INPUT_FLAG_EXTENDED : 0);
    return writeRecord(new Uint8Array(INPUT_RECORD_SIZE), INPUT_RECORD_LAYOUT,
                       {kind, button, flags, x, y, wheel_x: wheelX, wheel_y: wheelY, code});
}

/** InputEvents payloads for the records, INPUT_MAX_RECORDS at most in each. */
export function payloads(records) {
    const out = [];
    for (let i = 0; i < records.length; i += INPUT_MAX_RECORDS) {
        const part = records.slice(i, i + INPUT_MAX_RECORDS);
        const p = new Uint8Array(INPUT_COUNT_SIZE + INPUT_RECORD_SIZE * part.length);
        new DataView(p.buffer).setUint16(0, part.length);
        part.forEach((r, j) => p.set(r, INPUT_COUNT_SIZE + INPUT_RECORD_SIZE * j));
        out.push(p);
    }
    return out;
}

/**
 * The 0..65535 position of a point `offset` CSS pixels from the shown picture's edge, the picture being
 * `extent` CSS pixels long and `pixels` remote pixels long. The point first becomes a remote pixel (the
 * one under it), then that pixel is spread over the range so that the first pixel is 0 and the last 65535,
 * whatever the zoom or device pixel ratio.
 */
export function normalise(offset, extent, pixels) {
    if (pixels <= 1 || extent <= 0) return 0;
    const pixel = Math.min(pixels - 1, Math.max(0, Math.floor((offset / extent) * pixels)));
    return Math.round((pixel * INPUT_POSITION_MAX) / (pixels - 1));
}

// DOM button numbers to the wire's: left, middle, right, back, forward.
const BUTTONS = {0: 0, 1: 1, 2: 2, 3: 3, 4: 4};

/**
 * Turns pointer, wheel and keyboard events on `surface` (the canvas) and `keys` (a text area that holds the
 * keyboard focus while the remote desktop has it) into records handed to `send(records)`.
 * `picture()` gives the shown display's size in remote pixels, or null before the first picture.
 */
export class InputController {
    constructor({surface, keys, picture, send, onShortcut}) {
        this.surface = surface;
        this.keys = keys;
        this.picture = picture;
        this.send = send;
        this.onShortcut = onShortcut;
        this.heldKeys = new Map(); // code -> {scan, extended}
        this.heldButtons = new Set();
        this.pendingMove = null;
        this.moveTimer = 0;
        this.pendingCtrl = null;
        this.absorbedCtrl = false;
        this.afterDead = false;
        this.wheelRest = {x: 0, y: 0};
        this.lastPosition = null;
        this.enabled = true;
        this.attach();
    }

    attach() {
        const s = this.surface;
        s.addEventListener('pointerdown', (e) => this.onButton(e, true));
        s.addEventListener('pointerup', (e) => this.onButton(e, false));
        s.addEventListener('pointermove', (e) => this.onMove(e));
        s.addEventListener('wheel', (e) => this.onWheel(e), {passive: false});
        s.addEventListener('contextmenu', (e) => e.preventDefault());
        s.addEventListener('auxclick', (e) => e.preventDefault());
        const k = this.keys;
        k.addEventListener('keydown', (e) => this.onKey(e, true));
        k.addEventListener('keyup', (e) => this.onKey(e, false));
        k.addEventListener('compositionend', (e) => {
            this.sendText(e.data);
            k.value = '';
        });
        k.addEventListener('input', (e) => {
            // Text typed outside a composition: dead-key results and text pasted or inserted by an input
            // method. Keys that were sent as scan codes had their default prevented and never get here.
            if (!e.isComposing && e.inputType !== 'insertCompositionText' && e.data) this.sendText(e.data);
            if (!e.isComposing) k.value = '';
        });
        k.addEventListener('blur', () => this.releaseAll());
        window.addEventListener('blur', () => this.releaseAll());
        document.addEventListener('visibilitychange', () => {
            if (document.visibilityState === 'hidden') this.releaseAll();
        });
    }

    position(e) {
        const size = this.picture();
        if (!size) return null;
        const rect = this.surface.getBoundingClientRect();
        return {
            x: normalise(e.clientX - rect.left, rect.width, size.width),
            y: normalise(e.clientY - rect.top, rect.height, size.height),
        };
    }

    onMove(e) {
        if (!this.enabled) return;
        const p = this.position(e);
        if (!p) return;
        // Moves are coalesced to one per 16 ms; the newest position wins.
        this.pendingMove = p;
        this.lastPosition = p;
        if (!this.moveTimer) this.moveTimer = setTimeout(() => this.flushMove(), 16);
    }

    flushMove(extra = []) {
        clearTimeout(this.moveTimer);
        this.moveTimer = 0;
        const records = [];
        if (this.pendingMove) records.push(record({kind: Kind.MouseMove, ...this.pendingMove}));
        this.pendingMove = null;
        records.push(...extra);
        if (records.length) this.send(records);
    }

    onButton(e, down) {
        if (!this.enabled) return;
        const button = BUTTONS[e.button];
        const p = this.position(e);
        if (button === undefined || !p) return;
        e.preventDefault();
        if (down) {
            this.keys.focus({preventScroll: true});
            this.surface.setPointerCapture?.(e.pointerId);
            this.heldButtons.add(button);
        } else {
            if (!this.heldButtons.has(button)) return;
            this.heldButtons.delete(button);
        }
        // The move to this place goes first, in the same message: a click never lands where the pointer was.
        this.pendingMove = p;
        this.lastPosition = p;
        this.flushMove([record({kind: Kind.MouseButton, button, down, ...p})]);
    }

    onWheel(e) {
        if (!this.enabled || !this.picture()) return;
        e.preventDefault();
        // 120 units a notch; a notch is about 100 pixels or 3 lines in the browser. Down and right are
        // positive in the browser, up and right on Windows.
        const unit = e.deltaMode === 1 ? 40 : e.deltaMode === 2 ? 120 * 3 : 1.2;
        this.wheelRest.y += -e.deltaY * unit;
        this.wheelRest.x += e.deltaX * unit;
        const wheelY = Math.trunc(Math.max(-32768, Math.min(32767, this.wheelRest.y)));
        const wheelX = Math.trunc(Math.max(-32768, Math.min(32767, this.wheelRest.x)));
        this.wheelRest.y -= wheelY;
        this.wheelRest.x -= wheelX;
        if (wheelX || wheelY) this.flushMove([record({kind: Kind.MouseWheel, wheelX, wheelY})]);
    }

    sendText(text) {
        if (!text || !this.enabled) return;
        const records = [];
        for (let i = 0; i < text.length; i++) records.push(record({kind: Kind.KeyText, code: text.charCodeAt(i)}));
        this.flushCtrl();
        this.send(records);
    }

    keyRecord(key, down) {
        return record({kind: Kind.KeyScan, code: key.scan, extended: key.extended, down});
    }

    flushCtrl() {
        if (!this.pendingCtrl) return;
        clearTimeout(this.pendingCtrl.timer);
        const key = scanCodeFor('ControlLeft');
        this.pendingCtrl = null;
        this.heldKeys.set('ControlLeft', key);
        this.send([this.keyRecord(key, true)]);
    }

    onKey(e, down) {
        // The viewer's own shortcuts work also while input to the remote side is off.
        if (down && this.onShortcut && e.ctrlKey && e.altKey && e.shiftKey && this.onShortcut(e.code)) {
            e.preventDefault();
            this.releaseAll();
            return;
        }
        if (!this.enabled) return;
        // Input methods and dead keys: their text comes as KeyText from the composition or input event; the
        // keys themselves are not sent, so that no character arrives twice.
        if (e.isComposing || e.keyCode === 229) return;
        if (e.key === 'Dead') {
            if (down) this.afterDead = true;
            return;
        }
        if (down && this.afterDead && e.key.length >= 1 && !scanCodeFor(e.code)?.extended &&
            !['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'CapsLock'].includes(e.key)) {
            this.afterDead = false;
            return; // the composed character follows as an input event
        }
        const key = scanCodeFor(e.code);
        if (!key) return;
        e.preventDefault();
        if (down) {
            // Windows browsers deliver AltGr as a left Ctrl press followed at once by a right Alt press. The
            // Ctrl is held back for a moment; if the right Alt follows, only that is sent, and the Ctrl's
            // release is swallowed later, so the remote side never sees a Ctrl that stays down.
            if (e.code === 'ControlLeft' && !this.heldKeys.has('ControlLeft')) {
                this.flushCtrl();
                this.pendingCtrl = {at: e.timeStamp, timer: setTimeout(() => this.flushCtrl(), 40)};
                return;
            }
            if (e.code === 'AltRight' && this.pendingCtrl && e.timeStamp - this.pendingCtrl.at < 40) {
                clearTimeout(this.pendingCtrl.timer);
                this.pendingCtrl = null;
                this.absorbedCtrl = true;
            } else {
                this.flushCtrl();
            }
            this.heldKeys.set(e.code, key);
            this.send([this.keyRecord(key, true)]);
            return;
        }
        if (e.code === 'ControlLeft' && this.pendingCtrl) {
            // A quick Ctrl tap: press and release both go.
            this.flushCtrl();
        }
        if (e.code === 'ControlLeft' && this.absorbedCtrl && !this.heldKeys.has('ControlLeft')) {
            this.absorbedCtrl = false;
            return;
        }
        if (!this.heldKeys.has(e.code)) return;
        this.heldKeys.delete(e.code);
        this.flushCtrl();
        this.send([this.keyRecord(key, false)]);
    }

    /** Releases every key and button the remote side holds for us (focus lost, page hidden, session end). */
    releaseAll() {
        if (this.pendingCtrl) {
            clearTimeout(this.pendingCtrl.timer);
            this.pendingCtrl = null;
        }
        this.absorbedCtrl = false;
        this.afterDead = false;
        const records = [];
        for (const key of this.heldKeys.values()) records.push(this.keyRecord(key, false));
        for (const button of this.heldButtons) records.push(record({kind: Kind.MouseButton, button, down: false,
                                                                     ...(this.lastPosition ?? {x: 0, y: 0})}));
        this.heldKeys.clear();
        this.heldButtons.clear();
        if (records.length) this.flushMove(records);
    }
}
