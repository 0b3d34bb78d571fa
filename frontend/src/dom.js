// dom.js: an element with its class and its text, the text always set as text: the way the
// feature parts build what shows outside data.
export function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}
