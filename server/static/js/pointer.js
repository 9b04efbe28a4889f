// The remote pointer, which the picture leaves out: the agent sends its shapes (PointerShape, once per stream
// each) and its position (PointerPosition, when it moves); the viewer draws the shape on a small canvas over
// the picture's, at the picture's scale, and hides the page's own cursor over the picture while it shows.
import {POINTER_MAX_SIDE, POINTER_POSITION_LAYOUT, POINTER_POSITION_SIZE, POINTER_SHAPE_HEADER_SIZE,
        POINTER_SHAPE_LAYOUT, POINTER_VISIBLE} from './wire.js';
import {readRecord} from './records.js';

// The agent keeps the 32 shapes worn last and counts a shape as sent while it keeps it; the viewer keeps twice
// as many, ordered the same way (by the positions that wear them), so it has every shape the agent counts on.
export const SHAPES_KEPT = 64;

/** A PointerPosition payload, or null when it is too short. */
export function parsePointerPosition(bytes) {
    if (bytes.length < POINTER_POSITION_SIZE) return null;
    const out = readRecord(bytes, POINTER_POSITION_LAYOUT);
    out.visible = (out.flags & POINTER_VISIBLE) !== 0;
    return out;
}

/**
 * A PointerShape payload as {id, width, height, hotX, hotY, rgba}, or null when it is not one: an id of 0, a side
 * of 0 or more than POINTER_MAX_SIDE, a hotspot outside the shape, or pixels that are not exactly width x height.
 */
export function parsePointerShape(bytes) {
    if (bytes.length < POINTER_SHAPE_HEADER_SIZE) return null;
    const h = readRecord(bytes, POINTER_SHAPE_LAYOUT);
    const sideOk = (n) => n >= 1 && n <= POINTER_MAX_SIDE;
    if (h.id === 0 || !sideOk(h.width) || !sideOk(h.height) || h.hot_x >= h.width || h.hot_y >= h.height) return null;
    const count = h.width * h.height;
    if (bytes.length !== POINTER_SHAPE_HEADER_SIZE + count * 4) return null;
    // Blue, green, red, alpha on the wire; ImageData wants red first. Both straight alpha.
    const rgba = new Uint8ClampedArray(count * 4);
    const px = bytes.subarray(POINTER_SHAPE_HEADER_SIZE);
    for (let i = 0; i < count * 4; i += 4) {
        rgba[i] = px[i + 2];
        rgba[i + 1] = px[i + 1];
        rgba[i + 2] = px[i];
        rgba[i + 3] = px[i + 3];
    }
    return {id: h.id, width: h.width, height: h.height, hotX: h.hot_x, hotY: h.hot_y, rgba};
}

export class RemotePointer {
    /**
     * `overlay`: a canvas, absolutely positioned in the picture canvas's parent (positioned, and the box that
     * scrolls in the 1:1 view), so that it scrolls with the picture; `surface`: the picture's canvas; `picture`: what tells the remote display's size (width, height; 0 without a picture).
     */
    constructor(overlay, surface, picture) {
        this.overlay = overlay;
        this.surface = surface;
        this.picture = picture;
        this.shapes = new Map(); // id -> shape, the least recently worn first
        this.at = null; // the last position
        this.drawnId = 0; // the shape on the overlay's canvas
        this.shown = false;
        this.rejected = 0; // messages that were not pointer messages at all
    }

    /** One PointerShape payload. */
    shape(bytes) {
        const s = parsePointerShape(bytes);
        if (!s) {
            this.rejected++;
            return;
        }
        this.shapes.delete(s.id);
        this.shapes.set(s.id, s);
        while (this.shapes.size > SHAPES_KEPT) this.shapes.delete(this.shapes.keys().next().value);
        if (this.drawnId === s.id) this.drawnId = 0;
        this.update();
    }

    /** One PointerPosition payload. */
    position(bytes) {
        const p = parsePointerPosition(bytes);
        if (!p) {
            this.rejected++;
            return;
        }
        this.at = p;
        const worn = this.shapes.get(p.shape);
        if (p.visible && worn) {
            this.shapes.delete(p.shape);
            this.shapes.set(p.shape, worn);
        }
        this.update();
    }

    /** Forgets every shape and the position (a new session). */
    clear() {
        this.shapes.clear();
        this.at = null;
        this.drawnId = 0;
        this.update();
    }

    // Shown when it is visible on the remote display, its shape is known, and the picture on the canvas is of
    // the display the position is about (not the last display's, just after a switch).
    update() {
        const p = this.at;
        const shape = p && p.visible ? this.shapes.get(p.shape) : null;
        const {width, height} = this.picture;
        const show = !!shape && width > 0 && p.width === width && p.height === height;
        this.shown = show;
        this.surface.style.cursor = show ? 'none' : '';
        if (!show) {
            this.overlay.hidden = true;
            return;
        }
        if (this.drawnId !== shape.id) {
            this.overlay.width = shape.width;
            this.overlay.height = shape.height;
            this.overlay.getContext('2d').putImageData(new ImageData(shape.rgba, shape.width, shape.height), 0, 0);
            this.drawnId = shape.id;
        }
        // CSS pixels a remote pixel takes now (fit or 1:1), and where the picture's canvas sits in the box that
        // scrolls.
        const box = this.surface.parentElement;
        const canvasRect = this.surface.getBoundingClientRect();
        const boxRect = box.getBoundingClientRect();
        const scale = canvasRect.width / width;
        const left = canvasRect.left - boxRect.left - box.clientLeft + box.scrollLeft;
        const top = canvasRect.top - boxRect.top - box.clientTop + box.scrollTop;
        const style = this.overlay.style;
        style.left = `${left + (p.x - shape.hotX) * scale}px`;
        style.top = `${top + (p.y - shape.hotY) * scale}px`;
        style.width = `${shape.width * scale}px`;
        style.height = `${shape.height * scale}px`;
        this.overlay.hidden = false;
    }

    /** What the technician sees of the pointer, for the tests. */
    get state() {
        const p = this.at;
        return {shown: this.shown, x: p?.x ?? null, y: p?.y ?? null, shape: p?.shape ?? 0, shapes: this.shapes.size,
                rejected: this.rejected, hot: this.shown ? [this.shapes.get(p.shape).hotX, this.shapes.get(p.shape).hotY]
                    : null};
    }
}
