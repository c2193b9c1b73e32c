// The main page of both editions.
import { createMainPage } from './main/page.js';

createMainPage().start();
