// The parts of the page that run before its own scripts, as a script file (the policy allows no
// inline one): the home statistics take their saved open state. The style controller shows the
// page once its look is on; until then the style sheet keeps it unshown.
(function () {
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
})();
