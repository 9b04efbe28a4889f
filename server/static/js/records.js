// Fixed-size big-endian records read and written by the layouts of wire.js: [name, offset, DataView type].

const view = (bytes) => new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);

/** The fields of the record at the start of `bytes`, by name; 64-bit fields as Numbers. */
export function readRecord(bytes, layout) {
    const v = view(bytes);
    const out = {};
    for (const [name, offset, type] of layout) {
        const value = v[`get${type}`](offset);
        out[name] = typeof value === 'bigint' ? Number(value) : value;
    }
    return out;
}

/** Writes `values` (by name; a field left out is 0) into the record at the start of `bytes`. */
export function writeRecord(bytes, layout, values) {
    const v = view(bytes);
    for (const [name, offset, type] of layout) {
        const value = values[name] ?? 0;
        v[`set${type}`](offset, type.startsWith('Big') ? BigInt(value) : value);
    }
    return bytes;
}
