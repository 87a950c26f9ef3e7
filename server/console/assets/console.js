// The console keeps itself current: every few seconds it asks for the
// page's main part again and puts it in place, unless someone is typing in
// it. A session that ended brings the sign-in page back.
"use strict";

const refreshMilliseconds = 5000;

function typing(main) {
  const focused = document.activeElement;
  return focused !== null && main.contains(focused) && focused.tagName === "INPUT";
}

async function refresh() {
  const main = document.getElementById("console");
  if (main === null || typing(main)) {
    return;
  }
  const answer = await fetch("/console/view", {credentials: "same-origin", cache: "no-store"});
  if (answer.status === 401) {
    window.location.reload();
    return;
  }
  if (!answer.ok) {
    return;
  }
  // The service escaped every text in it; parsing makes nothing run.
  const parsed = new DOMParser().parseFromString(await answer.text(), "text/html");
  if (!typing(main)) {
    main.replaceChildren(...parsed.body.childNodes);
    main.dataset.refreshed = String(Number(main.dataset.refreshed || "0") + 1);
  }
}

window.setInterval(() => {
  refresh().catch(() => {});
}, refreshMilliseconds);
