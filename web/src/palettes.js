// The palettes offered beside the fixed 16 colours: the GIMP files kept in
// docs/palettes/, read at start with the programs' own parser.
import blackWhite from '../../docs/palettes/black-white.gpl';
import cga4 from '../../docs/palettes/cga-4.gpl';
import cga from '../../docs/palettes/cga.gpl';
import ePaper from '../../docs/palettes/e-paper-7.gpl';
import gameBoy from '../../docs/palettes/game-boy.gpl';
import pico8 from '../../docs/palettes/pico-8.gpl';

export const BUILT_IN_PALETTES = [
  { name: 'PICO-8', file: 'pico-8.gpl', text: pico8 },
  { name: 'CGA, 16 colours', file: 'cga.gpl', text: cga },
  { name: 'CGA, 4 colours (black, cyan, magenta, white)', file: 'cga-4.gpl', text: cga4 },
  { name: 'Game Boy greens', file: 'game-boy.gpl', text: gameBoy },
  { name: 'Black and white', file: 'black-white.gpl', text: blackWhite },
  { name: 'Seven-colour e-paper', file: 'e-paper-7.gpl', text: ePaper },
];
