// dom.js: an element with its class and its text, the text always set as text (the way the
// feature parts build what shows outside data), the mark of the page's own text among data,
// and the lookup by id.
export function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// Inside a container of the site's data, a text of the page's own: the language still reaches it.
export function ownText(node) {
  node.setAttribute('translate', 'yes');
  return node;
}

export const byId = (id) => document.getElementById(id);
