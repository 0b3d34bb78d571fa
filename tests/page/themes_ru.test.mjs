// Readable in every theme, in Russian.
import { checkThemes } from './looks.mjs';

checkThemes('ru');
