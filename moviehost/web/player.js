// The page of the movie control. It plays the movie the host holds in memory
// (project2://player/movie.swf) and passes the movie's FSCommands to the host
// through the "host" message channel; it offers nothing else to the movie.
"use strict";

window.RufflePlayer = window.RufflePlayer || {};
window.RufflePlayer.config = {
  publicPath: "project2://player/ruffle/",
  polyfills: false,
  // The automatic WebGL choice corrupted the player's memory now and then.
  preferredRenderer: "canvas",
  // Without it FSCommands never reach the page.
  allowScriptAccess: true,
  contextMenu: "off",
  autoplay: "on",
  unmuteOverlay: "hidden",
  splashScreen: false,
  warnOnUnsupportedContent: false,
  showSwfDownload: false,
  openUrlMode: "deny",
  // The control's defaults: the whole movie fits the control, centred.
  letterbox: "off",
  scale: "showAll",
  logLevel: "error",
};

(function () {
  const host = (type, a, b) => {
    try {
      window.webkit.messageHandlers.host.postMessage([type, String(a ?? ""), String(b ?? "")]);
    } catch (e) { /* the host is gone */ }
  };

  // Ruffle reports a broken player on the console; the host's watchdog reloads the page.
  const consoleError = console.error.bind(console);
  console.error = (...args) => {
    const text = args.map(String).join(" ");
    if (/panic/i.test(text)) host("panic", text.slice(0, 500));
    consoleError(...args);
  };
  window.addEventListener("error", (e) => host("panic", String(e.message).slice(0, 500)));
  window.addEventListener("unhandledrejection", (e) => host("panic", String(e.reason).slice(0, 500)));

  // The player repaints the whole stage at every frame of the movie, changed
  // or not, which costs a still movie about a tenth of a core. The drawing
  // calls on a canvas in the page (the stage) are therefore collected and
  // run in a microtask at the end of the task that made them, unless they
  // are exactly the calls of the frame before (same methods, same arguments,
  // same objects) and nothing else could have changed what they draw: then
  // the stage already shows that frame. Anything that could (a draw on a
  // canvas outside the page: the player's bitmaps, filters and cached
  // drawings; a path built or a pattern or gradient changed; a canvas
  // resized; a call on the stage that reads or returns something) first runs
  // what was collected, and the next frame is drawn in full.
  const frames = { run: 0, skipped: 0 };
  window.project2Frames = frames;
  (() => {
    const proto = CanvasRenderingContext2D.prototype;
    const originals = new Map();
    // Collected in this task, three entries a call (no array per call):
    // context, method or "set NAME", arguments.
    let pending = null;
    let last = null;  // the frame drawn last, when drawn whole at the end of its task
    let changed = true;
    const same = (a, b) => a === b || (a instanceof DOMMatrix && b instanceof DOMMatrix &&
                                       a.toString() === b.toString());
    const sameFrames = (a, b) => {
      if (!b || a.length !== b.length) return false;
      for (let i = 0; i < a.length; i += 3) {
        if (a[i] !== b[i] || a[i + 1] !== b[i + 1]) return false;
        const xa = a[i + 2];
        const xb = b[i + 2];
        if (xa.length !== xb.length) return false;
        for (let j = 0; j < xa.length; ++j) if (!same(xa[j], xb[j])) return false;
      }
      return true;
    };
    // Runs the collected calls; only at the end of a task may they be skipped.
    const flush = (atEnd) => {
      if (!pending) return;
      const frame = pending;
      pending = null;
      if (atEnd && !changed && sameFrames(frame, last)) { ++frames.skipped; return; }
      ++frames.run;
      for (let i = 0; i < frame.length; i += 3) originals.get(frame[i + 1]).apply(frame[i], frame[i + 2]);
      changed = !atEnd;
      last = atEnd ? frame : null;
    };
    const invalidate = () => { flush(false); changed = true; };
    const collect = (context, name, args) => {
      if (!pending) { pending = []; queueMicrotask(() => flush(true)); }
      pending.push(context, name, args);
    };
    const onStage = (context) => context.canvas && context.canvas.isConnected;
    const kDraw = "draw";  // drawing and state: collected on the stage
    const kRead = "read";  // reads and new objects: see the stage as drawn, change nothing
    const kWrite = "write";  // other writes: run at once everywhere
    const wrapMethod = (name, kind) => {
      const original = proto[name];
      if (typeof original !== "function") return;
      originals.set(name, original);
      proto[name] = function (...args) {
        if (kind === kDraw && onStage(this)) {
          // `args` is this call's own array: matrices are copied into it.
          for (let i = 0; i < args.length; ++i) {
            if (args[i] instanceof DOMMatrix) args[i] = DOMMatrix.fromMatrix(args[i]);
          }
          collect(this, name, args);
          return undefined;
        }
        if (kind !== kRead) invalidate();
        else if (onStage(this)) flush(false);
        return original.apply(this, args);
      };
    };
    for (const name of ["save", "restore", "scale", "rotate", "translate", "transform", "setTransform",
                        "resetTransform", "clearRect", "fillRect", "strokeRect", "beginPath", "closePath",
                        "moveTo", "lineTo", "bezierCurveTo", "quadraticCurveTo", "arc", "arcTo", "ellipse",
                        "rect", "roundRect", "fill", "stroke", "clip", "fillText", "strokeText", "drawImage",
                        "setLineDash"]) wrapMethod(name, kDraw);
    for (const name of ["getImageData", "createImageData", "createPattern", "createLinearGradient",
                        "createRadialGradient", "createConicGradient", "isPointInPath", "isPointInStroke",
                        "measureText", "getTransform", "getLineDash", "getContextAttributes"]) {
      wrapMethod(name, kRead);
    }
    for (const name of ["putImageData", "reset", "drawFocusIfNeeded", "scrollPathIntoView"]) {
      wrapMethod(name, kWrite);
    }
    for (const name of ["fillStyle", "strokeStyle", "globalAlpha", "globalCompositeOperation", "filter",
                        "imageSmoothingEnabled", "imageSmoothingQuality", "lineWidth", "lineCap",
                        "lineJoin", "miterLimit", "lineDashOffset", "shadowBlur", "shadowColor",
                        "shadowOffsetX", "shadowOffsetY", "font", "textAlign", "textBaseline",
                        "direction", "letterSpacing", "wordSpacing", "fontKerning", "fontStretch",
                        "fontVariantCaps", "textRendering"]) {
      const descriptor = Object.getOwnPropertyDescriptor(proto, name);
      if (!descriptor || !descriptor.set) continue;
      const key = "set " + name;
      originals.set(key, function (value) { descriptor.set.call(this, value); });
      Object.defineProperty(proto, name, {
        configurable: true,
        enumerable: descriptor.enumerable,
        get() { if (onStage(this)) flush(false); return descriptor.get.call(this); },
        set(value) {
          if (onStage(this)) { collect(this, key, [value]); return; }
          changed = true;
          descriptor.set.call(this, value);
        },
      });
    }
    // These change what the same calls draw.
    const touch = (target, name) => {
      const original = target[name];
      if (typeof original !== "function") return;
      target[name] = function (...args) { invalidate(); return original.apply(this, args); };
    };
    touch(CanvasPattern.prototype, "setTransform");
    touch(CanvasGradient.prototype, "addColorStop");
    for (const name of ["addPath", "closePath", "moveTo", "lineTo", "bezierCurveTo", "quadraticCurveTo",
                        "arc", "arcTo", "ellipse", "rect", "roundRect"]) touch(Path2D.prototype, name);
    for (const name of ["width", "height"]) {
      const descriptor = Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, name);
      Object.defineProperty(HTMLCanvasElement.prototype, name, {
        configurable: true,
        enumerable: descriptor.enumerable,
        get() { return descriptor.get.call(this); },
        set(value) { invalidate(); descriptor.set.call(this, value); },
      });
    }
  })();

  let player = null;

  // A new player for the movie at `url`; it reports "loaded" with `n`.
  const start = (url, n) => {
    const stage = document.getElementById("stage");
    if (player) { player.remove(); player = null; }
    const ruffle = window.RufflePlayer.newest && window.RufflePlayer.newest();
    if (!ruffle) { host("panic", "player not available"); return; }
    player = ruffle.createPlayer();
    player.ruffle().addFSCommandHandler((command, args) => host("fscommand", command, args));
    player.addEventListener("loadedmetadata", () => host("loaded", n));
    stage.appendChild(player);
    const current = player;
    player.ruffle().load({ url })
      .then(() => { current.ruffle().traceObserver = (message) => host("trace", message); })
      .catch((e) => host("panic", String(e)));
  };

  // Called by the host: loads the movie it holds, generation `n` ("first":
  // whatever it holds when the player asks, or the first it will hold).
  window.project2Load = (n) => start("project2://player/movie.swf?n=" + n, n);
  window.project2Clear = () => { if (player) { player.remove(); player = null; } };
  window.project2Play = () => { if (player) player.ruffle().resume(); };
  window.project2Stop = () => { if (player) player.ruffle().suspend(); };

  // The player script is asked for at once, not after the page has been
  // parsed. Once it is there the host starts the first player (a call from
  // the host lets the player's sound start at once): it fetches and compiles
  // the player's wasm while the host may still be reading the movie, and the
  // host answers its request for the movie when it holds one.
  const s = document.createElement("script");
  s.src = "project2://player/ruffle/ruffle.js";
  s.onload = () => {
    if (document.getElementById("stage")) host("ready");
    else document.addEventListener("DOMContentLoaded", () => host("ready"));
  };
  s.onerror = () => host("panic", "player script failed to load");
  document.head.appendChild(s);
})();
