// The end-to-end build's probe, served beside the stand-in page by the test
// build only and loaded before the page's own script. It checks the bridge
// with the demo service's Ping, forwards what the tests look for through
// Ping, and drives the page by the steps the demo service's Drive hands it.
"use strict";
(() => {
  const bridge = window.tromvale;
  if (!bridge) return;
  const $ = (id) => document.getElementById(id);
  const ping = (value) => bridge.call("Demo.Ping", value).catch(() => {});
  let driving = false;
  const report = (kind, extra) => {
    if (driving) ping(Object.assign({ e2e: kind }, extra || {}));
  };

  // The session's tokens must never reach the page: every result and event
  // payload the bridge reads passes through JSON.parse.
  const hasToken = (value) => {
    if (!value || typeof value !== "object") return false;
    for (const [k, v] of Object.entries(value)) {
      if ((k === "access_token" || k === "refresh_token") && typeof v === "string" && v !== "") return true;
      if (hasToken(v)) return true;
    }
    return false;
  };
  const parse = JSON.parse;
  JSON.parse = function (text, reviver) {
    const value = parse.call(JSON, text, reviver);
    if (hasToken(value)) ping({ e2e: "token-leak" });
    return value;
  };

  // Meeting links opened from outside (never the link's token itself).
  bridge.on("tromvale:meeting-deeplink", (p) => {
    ping({ deeplink: p.room_uuid, meeting_id: p.meeting_id, has_token: p.token !== "" });
  });
  bridge.onAny((name) => {
    if (/^auth_|^oauth:/.test(name)) report("event", { name });
  });

  // A round trip through the bridge: a call, and the event it answers with.
  function checkBridge() {
    const probe = "probe-" + Math.random().toString(36).slice(2);
    const stop = bridge.on("demo:pong", (payload) => {
      if (payload !== probe) return;
      stop();
      ping({ ack: probe });
    });
    ping(probe);
  }

  async function until(condition, ms) {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      if (condition()) return true;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    return false;
  }

  const signedIn = () => !$("signed-in").hidden;

  // Who the program says is signed in, read the way the page reads it.
  async function account() {
    try {
      const user = await bridge.call("App.GetLoggedInUserData");
      const id = user && (user.id ?? user.ID);
      const yes = id !== undefined && id !== null && String(id) !== "0" && String(id) !== "";
      report("account", { signed_in: yes, user: yes ? user.email || user.username || user.name || user.tag || String(id) : "" });
    } catch (err) {
      report("account", { signed_in: false, user: "", failed: true });
    }
  }

  async function step(name, script) {
    if (name === "sign-in") {
      $("email").value = script.email;
      $("password").value = script.password;
      $("login-form").requestSubmit();
      const ok = await until(() => !$("code-form").hidden || signedIn(), 20000);
      if (!$("code-form").hidden) report("code-step");
      return ok;
    }
    if (name === "code") {
      $("code").value = script.code;
      $("code-form").requestSubmit();
      const ok = await until(signedIn, 20000);
      await account();
      return ok;
    }
    if (name === "expect-signed-in") {
      const ok = await until(signedIn, 20000);
      await account();
      return ok;
    }
    if (name === "sign-out") {
      $("logout").click();
      return until(() => !signedIn(), 20000);
    }
    if (name === "mfa-settings") {
      const r = await bridge.call("App.MFARequest", "settings", {});
      report("mfa-settings", { status: r && r.status_code, token_key: !!(r && r.response && "access_token" in r.response) });
      return true;
    }
    if (name === "update") {
      // The self-updater's whole road: the status of the configured
      // channel, the download, the hand-over (the program then quits).
      try {
        const status = await bridge.call("UpdaterService.CheckUpdateStatus", "");
        report("update-status", { status: status && status.status, message: status && status.message });
        const done = await bridge.call("UpdaterService.DownloadUpdate", "");
        report("update-downloaded", { file: done && done.package_file_name });
        await bridge.call("UpdaterService.ApplyDownloadedUpdate", done.download_id);
        report("update-applied");
        return true;
      } catch (err) {
        report("update-failed", { text: String(err && err.message ? err.message : err) });
        return false;
      }
    }
    return true;
  }

  async function drive() {
    let script;
    try {
      script = await bridge.call("Demo.Drive");
    } catch (err) {
      return;
    }
    if (!script || !Array.isArray(script.steps)) return;
    driving = true;
    await account();
    for (const name of script.steps) {
      const ok = await step(name, script);
      report("step", { step: name, ok });
      if (!ok) break;
    }
    report("done");
  }

  // The page's own script has set up its listeners by then.
  document.addEventListener("DOMContentLoaded", () => {
    checkBridge();
    drive();
  }, { once: true });
})();
