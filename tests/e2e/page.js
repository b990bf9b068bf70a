// The script of every test page the vendor server serves. Once the page has loaded it reports
// "loaded", fetches the steps the test gave for this page (script.json) and runs them in order,
// POSTing what each produced to /e2e/report:
//   {"id": "v", "call": "app_version", "args": {...}, "options": {...}}  a command call
//   {"id": "d", "call": "print_raw", "args_js": "({data: new Uint8Array([1, 2])})"}
//                                        arguments made by script (typed arrays, Maps, …)
//   {"id": "e", "eval": "return await something();"}    the body of an async function
//   {"navigate": "https://other.example/checkout"}       leave the page (later steps are void)
//   {"sleep_ms": 200}
// A call or eval step may add "wait_ms": N; when it has not settled by then it is reported as
// "unanswered" and the script moves on. "no_wait": true starts it and moves on at once.
// Reports: {"page", "id", "outcome": "fulfilled" | "rejected" | "unanswered" | "loaded", "value" | "error"};
// a content-security-policy violation: {"id": "csp-violation", "blocked": the blocked address}.
"use strict";

// The single place that knows how the shell's command channel is reached.
function callCommand(command, args, options) {
  return window.tillshell.core.invoke(command, args, options);
}

function report(fields) {
  const body = JSON.stringify(Object.assign({ page: location.href }, fields));
  return fetch("/e2e/report", { method: "POST", body, keepalive: true })
    .catch(() => undefined);
}

function describeError(error) {
  if (typeof error === "string") return error;
  if (error && typeof error.message === "string") return error.message;
  return String(error);
}

function startStep(step) {
  if ("call" in step) {
    const args = "args_js" in step ? new Function(`return (${step.args_js});`)() : step.args;
    return Promise.resolve().then(() => callCommand(step.call, args, step.options));
  }
  const AsyncFunction = (async () => {}).constructor;
  return new AsyncFunction(step.eval)();
}

async function runStep(step) {
  const settled = startStep(step).then(
    (value) => ({ outcome: "fulfilled", value: value === undefined ? null : value }),
    (error) => ({ outcome: "rejected", error: describeError(error) }));
  const finish = (result) => report(Object.assign({ id: step.id }, result));
  if (step.no_wait) {
    settled.then(finish);
    return;
  }
  if ("wait_ms" in step) {
    const timeout = new Promise((resolve) =>
      setTimeout(() => resolve({ outcome: "unanswered" }), step.wait_ms));
    await finish(await Promise.race([settled, timeout]));
    return;
  }
  await finish(await settled);
}

async function runScript() {
  await report({ id: "loaded", outcome: "loaded", has_channel: typeof window.tillshell === "object" });
  const response = await fetch("/e2e/script?page=" + encodeURIComponent(location.href));
  const steps = await response.json();
  for (const step of steps) {
    if ("navigate" in step) {
      location.href = step.navigate;
      return;
    }
    if ("sleep_ms" in step) {
      await new Promise((resolve) => setTimeout(resolve, step.sleep_ms));
      continue;
    }
    await runStep(step);
  }
}

// A blocked request (a test forcing the message channel) shows here.
document.addEventListener("securitypolicyviolation", (event) =>
  report({ id: "csp-violation", outcome: "reported", blocked: event.blockedURI }));

runScript();
