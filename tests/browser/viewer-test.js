// The viewer page that `filterhost tiles` writes, opened from the file system
// in headless Chromium and driven over the DevTools protocol: the whole
// drawing shows where its preview is dark, and at full size a one-pixel line
// is one column of black screen pixels.
//   node viewer-test.js --chromium PATH --filterhost PATH --work DIR
// And the demo's picture of a page, once fully loaded:
//   node viewer-test.js --chromium PATH --work DIR --page PAGE.html --shot OUT.png
'use strict';
const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const WebSocket = require('ws');

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];

const WIDTH = 2400, HEIGHT = 1600;
const LINE_X = 1201, LINE_Y = 1333;  // the one-pixel lines
const VIEW = {width: 800, height: 600};

// Thrown, so the browser is closed on the way out.
class Failure extends Error {}
function fail(message) {
    throw new Failure(message);
}

// A rectangle and a disc, filled, and two one-pixel lines, as packed P4 rows.
function drawingPbm() {
    const stride = Math.ceil(WIDTH / 8);
    const rows = Buffer.alloc(stride * HEIGHT);
    const set = (x, y) => { rows[y * stride + (x >> 3)] |= 0x80 >> (x & 7); };
    for (let y = 0; y < HEIGHT; y++) {
        for (let x = 0; x < WIDTH; x++) {
            const inBox = x >= 300 && x < 900 && y >= 250 && y < 850;
            const inDisc = (x - 1750) ** 2 + (y - 600) ** 2 < 350 ** 2;
            const onLine = (x === LINE_X && y >= 100 && y < 1500) || (y === LINE_Y && x >= 100 && x < 2300);
            if (inBox || inDisc || onLine) set(x, y);
        }
    }
    return Buffer.concat([Buffer.from(`P4\n${WIDTH} ${HEIGHT}\n`), rows]);
}

function readPgm(file) {
    const bytes = fs.readFileSync(file);
    const m = /^P5\s+(\d+)\s+(\d+)\s+255\s/.exec(bytes.toString('latin1', 0, 40));
    if (!m) fail(file + ' is not a PGM');
    return {width: +m[1], height: +m[2], grey: bytes.subarray(m[0].length)};
}

// 8-bit RGB or RGBA, not interlaced: what Chromium's screenshots are.
function decodePng(bytes) {
    let pos = 8, width = 0, height = 0, channels = 0;
    const data = [];
    while (pos < bytes.length) {
        const length = bytes.readUInt32BE(pos), type = bytes.toString('latin1', pos + 4, pos + 8);
        const body = bytes.subarray(pos + 8, pos + 8 + length);
        if (type === 'IHDR') {
            width = body.readUInt32BE(0);
            height = body.readUInt32BE(4);
            if (body[8] !== 8 || body[12] !== 0 || (body[9] !== 2 && body[9] !== 6)) fail('unexpected screenshot PNG');
            channels = body[9] === 6 ? 4 : 3;
        }
        if (type === 'IDAT') data.push(body);
        pos += 12 + length;
    }
    const raw = zlib.inflateSync(Buffer.concat(data));
    const stride = width * channels, out = Buffer.alloc(stride * height);
    for (let y = 0; y < height; y++) {
        const filter = raw[y * (stride + 1)];
        for (let x = 0; x < stride; x++) {
            const v = raw[y * (stride + 1) + 1 + x];
            const a = x >= channels ? out[y * stride + x - channels] : 0;
            const b = y > 0 ? out[(y - 1) * stride + x] : 0;
            const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
            const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
            const paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            const predicted = [0, a, b, (a + b) >> 1, paeth][filter];
            out[y * stride + x] = (v + predicted) & 0xFF;
        }
    }
    return {width, height, luma: (x, y) => {
        const i = y * stride + x * channels;
        return (77 * out[i] + 150 * out[i + 1] + 29 * out[i + 2]) >> 8;
    }};
}

// A DevTools connection: send(method, params) on the page's session.
function connect(url) {
    return new Promise((resolve, reject) => {
        const socket = new WebSocket(url, {perMessageDeflate: false});
        let next = 1;
        const waiting = new Map();
        socket.on('message', (text) => {
            const message = JSON.parse(text);
            const entry = waiting.get(message.id);
            if (!entry) return;
            waiting.delete(message.id);
            if (message.error) entry.reject(new Error(entry.method + ': ' + message.error.message));
            else entry.resolve(message.result);
        });
        socket.on('error', reject);
        socket.on('open', () => resolve({
            socket,
            send(method, params = {}, sessionId = undefined) {
                const id = next++;
                socket.send(JSON.stringify({id, method, params, sessionId}));
                return new Promise((res, rej) => waiting.set(id, {resolve: res, reject: rej, method}));
            },
        }));
    });
}

function launch() {
    const profile = fs.mkdtempSync(path.join(args.work, 'profile-'));
    const flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                   '--disable-component-update', '--disable-sync', '--remote-debugging-port=0',
                   '--user-data-dir=' + profile, 'about:blank'];
    // Chromium's sandbox refuses to start as root.
    if (process.getuid && process.getuid() === 0) flags.unshift('--no-sandbox');
    // In a process group of its own, so that its helper processes go with it.
    const browser = childProcess.spawn(args.chromium, flags, {stdio: ['ignore', 'ignore', 'pipe'], detached: true});
    return new Promise((resolve, reject) => {
        let said = '';
        browser.stderr.on('data', (chunk) => {
            said += chunk;
            const m = /DevTools listening on (ws:\/\/\S+)/.exec(said);
            if (m) resolve({browser, profile, url: m[1]});
        });
        browser.on('exit', (code) => reject(new Error('chromium ended (' + code + '): ' + said)));
    });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Opens the page in a fresh browser, hands `use` the session's helpers, and closes it all.
async function withPage(page, use) {
    const {browser, profile, url} = await launch();
    try {
        const cdp = await connect(url);
        const {targetId} = await cdp.send('Target.createTarget', {url: 'about:blank'});
        const {sessionId} = await cdp.send('Target.attachToTarget', {targetId, flatten: true});
        const send = (method, params) => cdp.send(method, params, sessionId);
        const evaluate = async (expression) => {
            const r = await send('Runtime.evaluate', {expression, awaitPromise: true, returnByValue: true});
            if (r.exceptionDetails) throw new Error(expression + ': ' + JSON.stringify(r.exceptionDetails));
            return r.result.value;
        };
        await send('Emulation.setDeviceMetricsOverride', {...VIEW, deviceScaleFactor: 1, mobile: false});
        await send('Page.navigate', {url: 'file://' + path.resolve(page)});

        // Loaded: every tile the view needs has arrived and the view has stopped
        // moving, on two looks in a row (a look just after a change can still
        // see the state from before it).
        const settled = async (what) => {
            for (let i = 0, seen = 0; i < 300; i++) {
                await sleep(100);
                const done = await evaluate(`(typeof viewer !== 'undefined' && viewer.world.getItemCount() === 1 &&
                    viewer.world.getItemAt(0).getFullyLoaded() &&
                    Math.abs(viewer.viewport.getZoom(true) - viewer.viewport.getZoom(false)) < 1e-9)`);
                seen = done ? seen + 1 : 0;
                if (seen === 2) {
                    await evaluate('new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))');
                    return;
                }
            }
            throw new Error('the viewer never reported ' + what + ' fully loaded');
        };
        const screenshot = async (file) => {
            const shot = await send('Page.captureScreenshot', {format: 'png'});
            const bytes = Buffer.from(shot.data, 'base64');
            fs.writeFileSync(file, bytes);
            return decodePng(bytes);
        };
        await use({evaluate, settled, screenshot});
        await cdp.send('Browser.close').catch(() => {});
        cdp.socket.close();
    } finally {
        // Chromium's helper processes outlive the main one for a moment and
        // still write into the profile: kill the whole group, wait for the
        // exit, then retry the removal while they finish. The profile lies in
        // the build's scratch folder, so one that still cannot go is left
        // there with a word, not held against the viewer.
        const ended = browser.exitCode !== null || browser.signalCode !== null
            ? Promise.resolve() : new Promise((r) => browser.once('exit', r));
        try {
            process.kill(-browser.pid, 'SIGKILL');
        } catch (e) {
            browser.kill('SIGKILL');
        }
        await ended;
        for (let attempt = 0;; attempt++) {
            try {
                fs.rmSync(profile, {recursive: true, force: true, maxRetries: 20, retryDelay: 100});
                break;
            } catch (e) {
                if (attempt === 5) {
                    console.error('viewer-test: left the browser profile ' + profile + ': ' + e.message);
                    break;
                }
                await sleep(500);
            }
        }
    }
}

async function shoot() {
    await withPage(args.page, async ({settled, screenshot}) => {
        await settled('the page');
        await screenshot(args.shot);
    });
}

async function main() {
    fs.mkdirSync(args.work, {recursive: true});
    if (args.page) return shoot();
    const pbm = path.join(args.work, 'lines.pbm');
    fs.writeFileSync(pbm, drawingPbm());
    const run = (...a) => childProcess.execFileSync(args.filterhost, a, {stdio: ['ignore', 'inherit', 'inherit']});
    const dir = path.join(args.work, 'tiles');
    fs.rmSync(dir, {recursive: true, force: true});
    run('tiles', pbm, dir);
    run('preview', '--size', '60', pbm, path.join(args.work, 'lines.pgm'));
    const preview = readPgm(path.join(args.work, 'lines.pgm'));

    await withPage(path.join(dir, 'lines.html'), async ({evaluate, settled, screenshot}) => {
        const toScreen = (x, y) => evaluate(`(() => { const p = viewer.world.getItemAt(0)
            .imageToViewerElementCoordinates(new OpenSeadragon.Point(${x}, ${y})); return [p.x, p.y]; })()`);

        await settled('the whole drawing');
        const home = await screenshot(path.join(args.work, 'home.png'));
        const [left, top] = await toScreen(0, 0);
        const [right, bottom] = await toScreen(WIDTH, HEIGHT);
        if (right - left < 300) fail(`the drawing shows only ${right - left} pixels wide`);
        // Each preview pixel against the mean of the screen pixels over the same part of the drawing.
        let mismatched = 0, dark = 0;
        for (let j = 0; j < preview.height; j++) {
            for (let i = 0; i < preview.width; i++) {
                const x0 = Math.ceil(left + (right - left) * i / preview.width);
                const x1 = Math.floor(left + (right - left) * (i + 1) / preview.width);
                const y0 = Math.ceil(top + (bottom - top) * j / preview.height);
                const y1 = Math.floor(top + (bottom - top) * (j + 1) / preview.height);
                let sum = 0, n = 0;
                for (let y = y0; y < y1; y++) for (let x = x0; x < x1; x++, n++) sum += home.luma(x, y);
                const expected = preview.grey[j * preview.width + i];
                if (expected < 128) dark++;
                if (n > 0 && Math.abs(sum / n - expected) > 48) mismatched++;
            }
        }
        if (dark < 100) fail(`the preview has only ${dark} dark pixels`);
        if (mismatched > 0) fail(`${mismatched} of ${preview.width * preview.height} preview pixels differ from the screen`);
        for (const [x, y] of [[VIEW.width - 5, 5], [VIEW.width - 5, VIEW.height - 5]]) {  // clear of the buttons
            if (home.luma(x, y) < 200) fail(`the background at ${x},${y} is not white`);
        }

        // Full size: one image pixel to one screen pixel, centred where the lines cross.
        await evaluate(`(() => { const item = viewer.world.getItemAt(0);
            viewer.viewport.zoomTo(item.imageToViewportZoom(1), null, true);
            viewer.viewport.panTo(item.imageToViewportCoordinates(new OpenSeadragon.Point(${LINE_X}, ${LINE_Y})), true);
            return true; })()`);
        await evaluate('new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))');
        await settled('the full size');
        const full = await screenshot(path.join(args.work, 'full.png'));
        const [lineX, lineY] = await toScreen(LINE_X + 0.5, LINE_Y + 0.5);
        const column = Math.floor(lineX), row = Math.floor(lineY);
        const blackAcross = (luma, at) => {
            let black = 0;
            for (let d = -4; d <= 4; d++) black += luma(at + d) < 64 ? 1 : 0;
            return black;
        };
        for (let dy = -200; dy <= 160; dy += 7) {  // the line ends 167 rows below
            if (Math.abs(dy) < 3) continue;
            const black = blackAcross((x) => full.luma(x, row + dy), column);
            if (black !== 1) fail(`the vertical line is ${black} black pixels wide at screen row ${row + dy}`);
        }
        for (let dx = -300; dx <= 300; dx += 7) {
            if (Math.abs(dx) < 3) continue;
            const black = blackAcross((y) => full.luma(column + dx, y), row);
            if (black !== 1) fail(`the horizontal line is ${black} black pixels high at screen column ${column + dx}`);
        }
        console.log(`viewer-test: the drawing shows at ${Math.round(right - left)} x ${Math.round(bottom - top)}` +
                    ` matching its preview, and its one-pixel lines at full size; screenshots in ${args.work}`);
    });
}

main().catch((error) => {
    console.error('viewer-test: ' + (error instanceof Failure ? error.message : error.stack || String(error)));
    process.exit(1);
});
