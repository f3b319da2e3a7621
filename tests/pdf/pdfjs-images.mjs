// Decodes the image of each page of a PDF with pdf.js (the reader of Firefox
// and of many web viewers) and writes it as PBM (1 = black), one file per page:
//   node pdfjs-images.mjs FILE.pdf PREFIX      -> PREFIX-1.pbm, PREFIX-2.pbm, ...
// The image comes from the page's operator list, decoded by pdf.js's own
// CCITT decoder, so no canvas is needed. Exit status 1 with a message when a
// page has no image or pdf.js fails.
import { readFile, writeFile } from "node:fs/promises";
import * as pdfjs from "pdfjs-dist/legacy/build/pdf.mjs";

const [file, prefix] = process.argv.slice(2);
if (!file || !prefix) {
    console.error("usage: node pdfjs-images.mjs FILE.pdf PREFIX");
    process.exit(2);
}

// pdf.js's image kinds: 1 grey packed 1 bit per pixel, 2 RGB, 3 RGBA.
function toPbm(image) {
    const { width, height, kind, data } = image;
    const stride = (width + 7) >> 3;
    const rows = Buffer.alloc(stride * height);
    const srcStride = kind === 1 ? stride : width * (kind === 2 ? 3 : 4);
    for (let y = 0; y < height; y++) {
        for (let x = 0; x < width; x++) {
            const black =
                kind === 1
                    ? ((data[y * srcStride + (x >> 3)] >> (7 - (x & 7))) & 1) === 0
                    : data[y * srcStride + x * (kind === 2 ? 3 : 4)] < 128;
            if (black) rows[y * stride + (x >> 3)] |= 0x80 >> (x & 7);
        }
    }
    return Buffer.concat([Buffer.from(`P4\n${width} ${height}\n`), rows]);
}

function objectOf(page, name) {
    return new Promise((resolve) => page.objs.get(name, resolve));
}

const data = new Uint8Array(await readFile(file));
const document = await pdfjs.getDocument({ data, isEvalSupported: false, verbosity: 0 }).promise;
for (let n = 1; n <= document.numPages; n++) {
    const page = await document.getPage(n);
    const list = await page.getOperatorList();
    const at = list.fnArray.indexOf(pdfjs.OPS.paintImageXObject);
    if (at < 0) {
        console.error(`${file}: page ${n} paints no image`);
        process.exit(1);
    }
    const image = await objectOf(page, list.argsArray[at][0]);
    await writeFile(`${prefix}-${n}.pbm`, toPbm(image));
}
await document.destroy();
