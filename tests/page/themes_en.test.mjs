// Readable in every theme, in English.
import { checkThemes } from './looks.mjs';

checkThemes('en');
