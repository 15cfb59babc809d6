UPDATE settings SET title = 'Bench Game';
