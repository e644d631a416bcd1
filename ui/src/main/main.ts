// The main window's page. Its styles come with the page, so its first frame shows the title bar
// and the tabs; the views' code is fetched and compiled after that frame, because compiling it
// first holds the frame back until the whole start-up has run.
import "../styles/main.css";

// Two animation frames: the first paints the page, the second comes once that frame is out. A
// hidden page paints nothing and runs no animation frames, so there is nothing to wait for.
function afterFirstFrame(): Promise<void> {
  return new Promise((resolve) => {
    if (document.visibilityState === "hidden") return resolve();
    document.addEventListener("visibilitychange", () => resolve(), { once: true });
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve)));
  });
}

afterFirstFrame()
  .then(() => import("./start"))
  .then(({ start }) => start())
  .catch((error: unknown) => {
    // Not showError: its message catalogs are in the code that failed to load.
    const banner = document.getElementById("error-banner");
    if (!banner) return;
    banner.textContent = `The page cannot start: ${String(error)}`;
    banner.hidden = false;
  });
