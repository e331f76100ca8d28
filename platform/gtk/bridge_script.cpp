// The page's side of the bridge, injected at document start into the top
// frame of our own pages only. It gives the front end:
//   window.tromvale.call(nameOrId, ...args) -> Promise (JSON result, or a
//       rejection carrying the error text)
//   window.tromvale.on(name, cb) -> unsubscribe function; cb receives the
//       parsed payload, or no argument at all for events without one
//   window.tromvale.off(name, cb)
//   window.tromvale.onAny(cb) -> unsubscribe; cb(name, payload?) for every
//       event, with the same no-argument rule
//   window.tromvale.window.{minimise, toggleMaximise, close}() and the
//       drag region: elements marked data-tromvale-drag move the window.
// Results and events come back as plain string arguments that are parsed
// here with JSON.parse; nothing the program sends is ever spliced into code.
// Every message carries a per-process nonce that only this closure knows, so
// other frames cannot call bound operations.
#include <string>

#include "platform/gtk/gtk_desktop.h"

namespace tv::platform {

namespace {

constexpr const char* kScript = R"JS((() => {
  "use strict";
  if (window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tromvale;
  if (!channel || window.tromvale) return;
  const nonce = "@NONCE@";
  const post = (msg) => { msg.nonce = nonce; channel.postMessage(msg); };
  const pending = new Map();
  const listeners = new Map();
  const anyListeners = new Set();
  let nextId = 1;

  function call(target, ...args) {
    return new Promise((resolve, reject) => {
      let encoded;
      try {
        encoded = args.map((a) => { const s = JSON.stringify(a); return s === undefined ? "null" : s; });
      } catch (e) {
        reject(String((e && e.message) || e));
        return;
      }
      const id = nextId++;
      const msg = { kind: "call", id, args: encoded };
      if (typeof target === "number") {
        if (!Number.isInteger(target) || target < 0 || target > 0xffffffff) {
          reject("invalid operation identifier");
          return;
        }
        msg.target = target;
      } else {
        msg.name = String(target);
      }
      pending.set(id, { resolve, reject });
      try { post(msg); } catch (e) { pending.delete(id); reject(String((e && e.message) || e)); }
    });
  }
  function on(name, cb) {
    if (typeof cb !== "function") throw new TypeError("listener must be a function");
    let set = listeners.get(name);
    if (!set) { set = new Set(); listeners.set(name, set); }
    set.add(cb);
    return () => off(name, cb);
  }
  function off(name, cb) {
    const set = listeners.get(name);
    if (set) { set.delete(cb); if (set.size === 0) listeners.delete(name); }
  }
  function onAny(cb) {
    if (typeof cb !== "function") throw new TypeError("listener must be a function");
    anyListeners.add(cb);
    return () => anyListeners.delete(cb);
  }
  const deliver = Object.freeze({
    result(id, ok, text) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (!ok) { p.reject(text); return; }
      let value;
      try { value = JSON.parse(text); } catch (e) { p.reject("invalid result"); return; }
      p.resolve(value);
    },
    event(name, hasPayload, text) {
      const set = listeners.get(name);
      if (!set && anyListeners.size === 0) return;
      let args = [];
      if (hasPayload) {
        try { args = [JSON.parse(text)]; } catch (e) { return; }
      }
      for (const cb of Array.from(anyListeners)) {
        try { cb(name, ...args); } catch (e) { console.error(e); }
      }
      for (const cb of set ? Array.from(set) : []) {
        try { cb(...args); } catch (e) { console.error(e); }
      }
    },
  });
  const win = Object.freeze({
    minimise() { post({ kind: "window", op: "minimise" }); },
    toggleMaximise() { post({ kind: "window", op: "toggle-maximise" }); },
    close() { post({ kind: "window", op: "close" }); },
  });
  const api = Object.freeze({ call, on, off, onAny, window: win });
  Object.defineProperty(window, "tromvale", { value: api, writable: false, configurable: false });
  Object.defineProperty(window, "__tromvaleDeliver", { value: deliver, writable: false, configurable: false });

  const noDrag = "button, input, select, textarea, a, [data-tromvale-no-drag]";
  window.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.closest("[data-tromvale-drag]") || e.target.closest(noDrag)) return;
    if (e.detail === 2) post({ kind: "window", op: "toggle-maximise" });
    else post({ kind: "window", op: "drag" });
  }, true);

  // WebKitGTK lists a drag of local files as "text/uri-list", not "Files";
  // which of its URIs are local files the program itself decides.
  const hasFiles = (e) => {
    const types = Array.from((e.dataTransfer && e.dataTransfer.types) || []);
    return types.includes("Files") || types.includes("text/uri-list");
  };
  window.addEventListener("dragover", (e) => { if (hasFiles(e)) e.preventDefault(); }, true);
  window.addEventListener("drop", (e) => {
    // Keep the web view from navigating to the dropped file.
    e.preventDefault();
    const el = e.target instanceof Element ? e.target : null;
    post({
      kind: "drop",
      files: hasFiles(e),
      id: el ? el.id : "",
      classes: el ? Array.from(el.classList) : [],
      x: Math.round(e.clientX),
      y: Math.round(e.clientY),
    });
  }, true);
  // Held-back events are released once the page's own scripts have run and
  // had the chance to listen.
  const ready = () => post({ kind: "ready" });
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", ready, { once: true });
  else ready();
})();
)JS";

}  // namespace

std::string bridge_script(const std::string& nonce) {
  std::string script = kScript;
  const std::string marker = "@NONCE@";
  script.replace(script.find(marker), marker.size(), nonce);
  return script;
}

}  // namespace tv::platform
