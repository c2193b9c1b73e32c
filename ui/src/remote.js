// The remote viewer page of the technician edition.
import { reportFrontendReady } from './remote-view.js';

reportFrontendReady();
