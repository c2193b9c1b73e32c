// Where the viewer's transfers plug in: the copy and paste buttons, the transfer strip, the drop
// overlay, the drop events and the clipboard keys. The page calls these hooks at their places;
// until the transfers exist each one does nothing, so the page runs without them.
//
// createTransfers({ invoke, listen, withReleasedInput, render, setMessage, isUnloading, view, win })
// (view: the page's RemoteView, for sharingAvailable and dropPoint) returns:
//   addControls({ toolbar, privacyButton, viewer })  adds the group, the strip and the overlay;
//   start(action)        a clipboard key of the viewer: "copy", "cut" or "paste";
//   sync(sessionId)      every context poll: the approved remote session's id, or null;
//   render()             part of every page render;
//   subscribe()          at page start: the drop events;
//   unsubscribe()        at unload: drops those subscriptions;
//   dispose()            at unload, after unsubscribe.
export function createTransfers() {
  return {
    addControls() {},
    start() {},
    sync() {},
    render() {},
    subscribe() {},
    unsubscribe() {},
    dispose() {},
  };
}
