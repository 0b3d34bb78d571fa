// The parts of the page that run before its modules, as a classic script (the policy allows no
// inline one): the page shows itself, and the home statistics take their saved open state.
// Until then the style sheet keeps the page invisible, so it never shows half painted.
(function () {
  var root = document.documentElement;
  var stats = document.getElementById('home-stats');
  if (stats) {
    var open = null;
    try {
      open = window.localStorage.getItem('orv.statsOpen');
    } catch {
      // storage refused: the cards stay folded
    }
    stats.dataset.open = open === '1' ? '1' : '0';
  }
  root.dataset.boot = 'visible';
  // For the front end's benchmark: when the page first showed.
  if (window.performance) performance.mark('data-boot');
})();
