// The waiting animations' one beat. Once a second, while something that waits is on show (the
// connection panel's orbit or its current step) and the page can be seen, the root's data-beat
// moves on from 0 to 5 and the style sheets turn the orbit and move the stripes by it. A CSS animation, even one in steps, keeps the web view updating its
// rendering at the display's rate for as long as it runs; one attribute change a second makes it
// draw one frame a second and do nothing between.
export const BEAT_MS = 1000;
export const BEAT_STEPS = 6;

const MOVING = '.ring-orbit-layer, .connection-segment.current';

function somethingMoves(doc) {
  return [...doc.querySelectorAll(MOVING)].some((element) => element.getClientRects().length > 0);
}

// Starts the beat; returns the function that stops it.
export function startBeat(doc, win) {
  const still = win.matchMedia?.('(prefers-reduced-motion: reduce)');
  let count = 0;
  let handle = null;
  const beat = () => {
    if (doc.visibilityState === 'visible' && !still?.matches && somethingMoves(doc)) {
      count = (count + 1) % BEAT_STEPS;
      doc.documentElement.dataset.beat = String(count);
    }
    handle = win.setTimeout(beat, BEAT_MS);
  };
  handle = win.setTimeout(beat, BEAT_MS);
  return () => win.clearTimeout(handle);
}
