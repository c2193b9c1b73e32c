// The main page of both editions.
import { reportFrontendReady } from './remote-view.js';

reportFrontendReady();
