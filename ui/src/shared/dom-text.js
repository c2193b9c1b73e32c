// Text put into the document only when it changed.

// Sets a text only when it differs, so an unchanged live region is not announced again.
export function setText(node, text) {
  if (node && node.textContent !== text) node.textContent = text;
}
