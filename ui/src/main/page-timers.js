// The page's four timers. Each one runs its work, waits for it to settle, and only then waits its
// period again, so no call of a kind overlaps the previous one. All of them stop at unload.
import { queryServerStatus } from './server-status.js';
import { pollSession } from './session-flow.js';
import { recheckSignIn } from './sign-in.js';

export function startPageTimers(page) {
  const { state, features } = page;
  const whenOpened = (work) => () => (state.opened ? work() : undefined);
  const timers = [
    { periodMs: 4000, work: whenOpened(() => pollSession(page)) },
    { periodMs: 20000, work: whenOpened(() => queryServerStatus(page)) },
    { periodMs: 1000, work: () => features.usb.tick(page) },
    { periodMs: 60000, work: () => recheckSignIn(page) },
  ];
  let stopped = false;
  const handles = new Map();
  for (const timer of timers) {
    const run = async () => {
      handles.delete(timer);
      try {
        // In an ordinary browser the page only shows itself: no timer does any work.
        if (state.desktop && !state.unloading) await timer.work();
      } catch {
        // Each kind of work reports its own failures.
      }
      if (!stopped) handles.set(timer, setTimeout(run, timer.periodMs));
    };
    handles.set(timer, setTimeout(run, timer.periodMs));
  }
  return () => {
    stopped = true;
    for (const handle of handles.values()) clearTimeout(handle);
    handles.clear();
  };
}
